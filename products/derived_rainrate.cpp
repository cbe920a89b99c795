// The derived-data operators, their moment families and the factory.
#include "products/derived_rainrate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "services/hclass.h"
#include "services/status.h"

namespace {

// Moment family of data types 0-89, one entry per type; 0 is no family.
// ZDR (5) and V2 (10) sit in the families of their partners (ZDR2, V), so
// adapting never swaps reflectivity for them.
constexpr std::uint8_t k_families[] = {
    0,  1,  1,  2,  3,  7,  0,  1,  1,  1,   // 0-9
    2,  3,  7,  5,  8,  8,  9,  2,  4,  10,  // 10-19
    10, 1,  2,  4,  9,  16, 16, 15, 15, 0,   // 20-29
    0,  0,  0,  0,  0,  0,  0,  6,  0,  0,   // 30-39
    0,  2,  2,  0,  0,  0,  13, 13, 14, 14,  // 40-49
    12, 12, 11, 11, 0,  17, 17, 7,  7,  0,   // 50-59
    1,  1,  1,  1,  1,  1,  1,  0,  0,  0,   // 60-69
    0,  1,  1,  1,  1,  18, 18, 19, 19, 20,  // 70-79
    20, 21, 21, 22, 22, 22, 22, 22, 22, 0,   // 80-89
};
// The table must stay exactly 90 entries long, because family() takes any type below its size as
// an index and gives 0 for the rest.
static_assert(sizeof k_families == 90);
static_assert(k_families[DB_ZDR] == k_families[DB_ZDR2] && k_families[DB_V2] == k_families[DB_V]);

// What Rainrate::operator() does with an input of a type.
enum class rain_input { ignored, z, zdr, kdp, hclass, unexpected };

// Sorts a type into the branch that Rainrate::operator() takes for it. The named cases win over
// the ranges in the default branch, so a type within 22-54 is ignored when it has no case of its
// own. An ignored type leaves its input without data, while an unexpected one makes the operator
// throw.
constexpr rain_input rain_input_of(std::uint32_t t) {
    switch (t) {
        case DB_DBT: case DB_DBZ: case DB_DBZC: case DB_DBT2: case DB_DBZ2: case DB_DBZC2:
            return rain_input::z;
        case DB_ZDR: case DB_ZDR2: case DB_ZDRC: case DB_ZDRC2:
            return rain_input::zdr;
        case DB_KDP: case DB_KDP2:
            return rain_input::kdp;
        case DB_HCLASS: case DB_HCLASS2:
            return rain_input::hclass;
        case 0: case 3: case 4: case 6: case 10: case 11: case 13:
            return rain_input::ignored;
        default:
            if ((t >= 16 && t <= 20) || (t >= 22 && t <= 54)) return rain_input::ignored;
            return rain_input::unexpected;
    }
}

// These deleters let unique_ptr hold the C handles in the Rainrate constructor, so that a throw
// part way through still frees them.
struct ini_deleter {
    void operator()(ini_config* c) const { ini_free(c); }
};
struct qpe_deleter {
    void operator()(qpe_config* q) const { qpe_free(q); }
};
struct classifier_deleter {
    void operator()(qpe_classifier* c) const { qpe_classifier_free(c); }
};

// Hundredths of a cm from metres; 0 for a wavelength no code can hold.
std::int32_t wavelength_hundredths(float metres) {
    // 0.0532 m gives 532, that is 5.32 cm.
    const double w = static_cast<double>(metres) * 10000.0;
    // The test is written negated so that NaN fails it too. It must come before the rounding,
    // whose result has to fit 32 bits.
    if (!(w >= 0 && w <= std::numeric_limits<std::int32_t>::max())) return 0;
    return static_cast<std::int32_t>(std::lround(w));
}

}  // namespace

// ---- DerivedData --------------------------------------------------------------

DerivedData::DerivedData(std::uint32_t output_type, std::vector<std::uint32_t> input_types)
    : output_type_(output_type), input_types_(std::move(input_types)) {}

DerivedData::~DerivedData() = default;

bool DerivedData::transforms() const { return false; }

// Passes the first value through unchanged and ignores the others; no values at all give 0, the
// same raw code that Rainrate takes as no data.
std::uint16_t DerivedData::operator()(const std::uint16_t* values, std::size_t count) const {
    return count > 0 ? values[0] : 0;
}

std::uint32_t DerivedData::family(std::uint32_t type) {
    return type < sizeof k_families ? k_families[type] : 0;
}

// Matches the two lists position by position and takes over an available type only when it shares
// a family with the input type there, as ZDR2 does for ZDR. An empty list or one of another length
// changes nothing. The result is the size of the available list, not the number of types replaced.
std::size_t DerivedData::adaptInputTypes(const std::vector<std::uint32_t>& available) {
    if (available.empty() || available.size() != input_types_.size()) return available.size();
    for (std::size_t i = 0; i < input_types_.size(); ++i) {
        const std::uint32_t f = family(input_types_[i]);
        // Family 0 means no family, so two such types must not count as a match.
        if (f != 0 && f == family(available[i])) input_types_[i] = available[i];
    }
    return available.size();
}

Shear::Shear(std::uint32_t input_type) : DerivedData(DB_SHEAR, {input_type}) {}

// ---- Rainrate ------------------------------------------------------------------

Rainrate::Rainrate(const std::string& algorithm, const std::string& file, float wavelength_m)
    : DerivedData(DB_R), algorithm_(algorithm), wavelength_(wavelength_m) {
    std::string path = file;
    if (path.empty()) {
        const char* dir = std::getenv("NALO_CONFIG");
        if (!dir) throw std::invalid_argument("Environment variable NALO_CONFIG is not defined");
        // The name is appended with no separator, so NALO_CONFIG has to end with one: "/etc/nalo/"
        // gives "/etc/nalo/qpe.conf".
        path = std::string(dir) + "qpe.conf";
    }
    std::unique_ptr<ini_config, ini_deleter> ini(ini_new());
    if (!ini) throw std::bad_alloc();
    (void)ini_read(ini.get(), path.c_str());  // a missing file reads as empty
    if (qpe_add_defaults(ini.get()) < 0) throw std::bad_alloc();

    // Collects the algorithm names from the sections. Entries of one section follow each other, so
    // comparing with the last name kept is enough to drop repeats: R(Z), R(Z), CLASS_A, R(KDP)
    // gives R(Z), R(KDP). The names are copied, as the configuration is freed further down.
    for (std::uint64_t i = 0; i < ini->count; ++i) {
        const char* s = ini->entries[i].section;
        if (!s) continue;  // entries before the first section line
        if (!names_.empty() && names_.back() == s) continue;
        if (std::strncmp(s, "CLASS_", 6) == 0) continue;
        names_.emplace_back(s);
    }
    // Checked before the algorithm is set up, so that an unknown name and a section that cannot be
    // parsed give different errors.
    bool known = false;
    for (const auto& n : names_) known = known || n == algorithm_;
    if (!known) throw std::invalid_argument("Unknown QPE algorithm:" + algorithm_);

    std::unique_ptr<qpe_config, qpe_deleter> qpe(dp_qpe_init(ini.get(), algorithm_.c_str()));
    if (!qpe) throw std::invalid_argument("Failed to parse configuration of the QPE algorithm:" + algorithm_);

    // One array of flags serves both the algorithm and its classifier; the flags left set decide
    // which moments are asked for below.
    std::uint32_t inputs[QPE_INPUTS] = {};
    qpe_required_inputs(qpe.get(), inputs, QPE_INPUTS);
    std::unique_ptr<qpe_classifier, classifier_deleter> classifier;
    if (const char* name = qpe_classifier_name(qpe.get())) {
        classifier.reset(qpe_classifier_new(ini.get(), name));
        if (classifier) qpe_classifier_inputs(classifier.get(), inputs);
    }
    ini.reset();

    // The order of these pushes fixes the order in which operator() expects its values:
    // reflectivity, KDP, ZDR, class, with unneeded ones left out. For reflectivity, the ZC choice
    // goes before T, and DB_DBZ is the fallback.
    if (inputs[QPE_IN_Z])
        input_types_.push_back(qpe_use_zc(qpe.get()) ? DB_DBZC : qpe_use_t(qpe.get()) ? DB_DBT : DB_DBZ);
    if (inputs[QPE_IN_KDP]) input_types_.push_back(DB_KDP);
    if (inputs[QPE_IN_ZDR]) input_types_.push_back(qpe_use_zdrc(qpe.get()) ? DB_ZDRC : DB_ZDR);
    if (inputs[QPE_IN_CLASS]) input_types_.push_back(DB_HCLASS);

    init_convert_params(&params_, 0, 0, wavelength_hundredths(wavelength_m), 0, 0);
    // Ownership passes to the members last. The destructor does not run when a constructor throws,
    // so until here the unique_ptrs must hold both handles.
    qpe_ = qpe.release();
    classifier_ = classifier.release();
}

Rainrate::~Rainrate() {
    qpe_classifier_free(classifier_);
    qpe_free(qpe_);
}

bool Rainrate::transforms() const { return true; }

std::uint16_t Rainrate::operator()(const std::uint16_t* values, std::size_t count) const {
    // Surplus values are allowed and ignored, but at least one is needed even when the algorithm
    // asks for no moment.
    if (count == 0 || count < input_types_.size())
        throw std::invalid_argument("Fewer input values than input moments for the Rainrate derived data operator");
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN stands for a missing moment. A raw 0 leaves it in place, and it is handed on to the
    // classifier and the rate function.
    float z = nan, kdp = nan, zdr = nan;
    std::uint32_t class_code = 0;
    for (std::size_t i = 0; i < input_types_.size(); ++i) {
        const std::uint32_t type = input_types_[i];
        const std::uint16_t v = values[i];
        switch (rain_input_of(type)) {
            case rain_input::z:
                // Decibels become a linear value: 30 dB gives 1000.
                if (v != 0) z = static_cast<float>(std::pow(10.0, raw_to_value(v, type, &params_) / 10));
                break;
            case rain_input::zdr:
                if (v != 0) {
                    const double db = raw_to_value(v, type, &params_);
                    // A negative ZDR is held at a ratio of 1, that is 0 dB; 3 dB gives about 2.
                    zdr = db < 0 ? 1.0f : static_cast<float>(std::pow(10.0, db / 10));
                }
                break;
            case rain_input::kdp:
                // Negative KDP is raised to 0, which still counts as a measured value, unlike NaN.
                if (v != 0) kdp = static_cast<float>(std::max(0.0, raw_to_value(v, type, &params_)));
                break;
            case rain_input::hclass:
                class_code = v;
                break;
            case rain_input::ignored:
                break;
            case rain_input::unexpected:
                throw std::invalid_argument("Unexpected NALO type");
        }
    }
    // Without a classifier the rain class is 0.
    const std::uint32_t rain_class = classifier_ ? qpe_classify(classifier_, z, kdp, zdr, class_code) : 0;
    const float rate = qpe_rain_rate(qpe_, rain_class, z, kdp, zdr);
    // A rate that is NaN or infinite must not reach the conversion to a raw code; it is answered
    // as 0.
    if (!std::isfinite(rate)) return 0;
    return static_cast<std::uint16_t>(value_to_raw(DB_R, &params_, rate));
}

bool Rainrate::allowZRChange() const { return qpe_allow_zr_change(qpe_) != 0; }

// Changes the algorithm state held by this object, so later calls of operator() work with it. The
// status is returned as it comes, whereas getZR turns a status of 0 into true.
int Rainrate::setZR(double a, double b) { return qpe_set_zr(qpe_, a, b); }

bool Rainrate::getZR(double* a, double* b) const { return qpe_get_zr(qpe_, a, b) == 0; }

// ---- HydrometeorClass ------------------------------------------------------------

HydrometeorClass::HydrometeorClass(const hclass_field* list, std::size_t size, std::uint32_t output_type,
                                   std::uint32_t input_type, std::uint32_t display_mode)
    : DerivedData(output_type, {input_type}), display_mode_(display_mode) {
    // The caller's list may be shorter than HCLASS_FIELDS, so it is laid over a full array of end
    // markers. Entries past HCLASS_FIELDS are dropped, and a null or empty list is passed on as
    // null.
    hclass_field source[HCLASS_FIELDS];
    for (auto& f : source) f = {HCLASS_END, 0, 0, 0};
    if (list) std::memcpy(source, list, std::min<std::size_t>(size, HCLASS_FIELDS) * sizeof(hclass_field));
    hclass_bitlist_copy(list_.entries, list && size > 0 ? source : nullptr, HCLASS_FIELDS);
    if (!is_hclass_type(output_type) || !is_hclass_type(input_type))
        throw std::invalid_argument("The input and output types can be either DB_HCLASS2 or DB_HCLASS");
    setClassList();
}

void HydrometeorClass::setClassList() {
    // Needs list_ and display_mode_ to be set already. The indices found here are what operator()
    // later uses to pick the field to show.
    const status_code s = hclass_find_fields(indices_, display_mode_, list_.entries);
    if (s != STATUS_OK) throw std::invalid_argument(message_to_text(s, 0, nullptr));
    std::memset(codes_, HCLASS_END, sizeof codes_);
    // Copies the kinds up to the first end marker; the codes after it keep the fill from the line
    // above.
    for (int i = 0; i < HCLASS_FIELDS && list_.entries[i].kind != HCLASS_END; ++i) codes_[i] = list_.entries[i].kind;
}

bool HydrometeorClass::transforms() const { return true; }

std::uint16_t HydrometeorClass::operator()(const std::uint16_t* values, std::size_t count) const {
    // Exactly one value is accepted, so a count of 0 throws as well.
    if (count != 1)
        throw std::invalid_argument("More then one input moment for the HydrometeorClass derived data operator!");
    std::uint16_t fields[HCLASS_FIELDS] = {};
    // The packed value is split into its fields as list_ describes, then the display mode and the
    // indices choose the one returned.
    hclass_unpack_fields(values[0], fields, list_.entries);
    return static_cast<std::uint16_t>(hclass_field_value(fields, display_mode_, indices_));
}

// ---- factory -----------------------------------------------------------------------

std::unique_ptr<DerivedData> make_derived_data(const derived_request& request, const task_configuration& task) {
    switch (request.output_type) {
        case DB_HCLASS: {
            // enum_convert {3 u8, spare} has the layout of a sub-field descriptor.
            static_assert(sizeof(enum_convert) == sizeof(hclass_field));
            static_assert(sizeof task.dsp.conversions == HCLASS_FIELDS * sizeof(hclass_field));
            hclass_field fields[HCLASS_FIELDS];
            std::memcpy(fields, task.dsp.conversions, sizeof fields);
            return std::make_unique<HydrometeorClass>(fields, HCLASS_FIELDS, request.output_type,
                                                      request.input_type, request.parameter);
        }
        case DB_R: {
            // The length is bounded by the array, as a name that fills it has no terminator.
            std::string algorithm(request.algorithm, strnlen(request.algorithm, sizeof request.algorithm));
            if (algorithm.empty()) algorithm = request.input_type == DB_KDP ? "R(KDP)" : "R(Z)";
            // The word holds the wavelength in hundredths of a cm: 532 becomes 0.0532 m here, and
            // the Rainrate constructor rounds it back to 532.
            const std::uint32_t hundredths_cm = static_cast<std::uint32_t>(task.misc.word0);
            return std::make_unique<Rainrate>(algorithm, "", static_cast<float>(hundredths_cm / 10000.0));
        }
        case DB_SHEAR:
            return std::make_unique<Shear>(request.input_type);
        default:
            // Other output types get the base operator, which hands the single input through
            // unchanged.
            return std::make_unique<DerivedData>(request.output_type, std::vector<std::uint32_t>{request.input_type});
    }
}
