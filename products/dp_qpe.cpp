// The QPE configuration of one "qpe.conf" section, the rain-rate equations,
// the rain classifiers and the built-in sections.
#include "products/dp_qpe.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

// Turns the entries of one ini section into a table of equations indexed by rain class, and
// evaluates a range bin against it. dp_qpe_init walks the section through read_section, which
// picks a row of k_equations by name and passes later keys to that row's parser; qpe_rain_rate
// then calls the stored function. The classifier is a separate object whose result is meant as the
// index into that table. Sections are read in entry order, so a class comes before its equation
// and an equation before its parameters. The two zr_memory pairs are shared by configurations,
// which ties later reads to earlier ones.
struct qpe_classifier {
    std::uint32_t (*classify)(const qpe_classifier* self, float z, float kdp, float zdr, std::uint32_t code);
    qpe_inputs_fn inputs;
    float a, b, r0, r1;  // NSSL2005 only
};

namespace {

constexpr std::uint32_t MAX_RAIN_CLASS = 255;  // a class code is one byte

// ---- Azr / Bzr: Z = a_zr * R^b_zr ------------------------------------------
// Remembered across sections and configurations for the life of the
// process, one pair per equation that takes them.
struct zr_memory {
    // NaN marks a value not read yet; usable() rejects it, so A is not derived from half a pair.
    float a_zr = std::numeric_limits<float>::quiet_NaN();
    float b_zr = std::numeric_limits<float>::quiet_NaN();
};
zr_memory g_zr_z;
zr_memory g_zr_z_zdr;

// Both members of a pair end up as divisors in parse_zr, so zero is refused along with NaN and
// infinity.
bool usable(float v) { return std::isfinite(v) && v != 0; }

// sscanf follows LC_NUMERIC, so callers switch to the C locale first; where a comma is the decimal
// sign, "0.625" would read as 0. Trailing text is ignored, and a failed read leaves *out alone.
bool read_float(const char* value, float* out) { return std::sscanf(value, "%f", out) == 1; }

// A, B, a, b, c as named by the key; true when the key was one of them.
bool parse_param(qpe_equation* eq, const char* key, const char* value, bool with_zdr) {
    static constexpr struct {
        const char* key;
        int index;
        bool zdr_only;
    } k_params[] = {
        {"A", QPE_A, false}, {"B", QPE_B, false}, {"a", QPE_LA, true}, {"b", QPE_LB, true}, {"c", QPE_LC, true},
    };
    for (const auto& p : k_params)
        if (std::strcmp(key, p.key) == 0) {
            // Without ZDR the keys a, b and c count as unknown, and the parameters they name stay
            // as they were.
            if (p.zdr_only && !with_zdr) return false;
            float v;
            // An unreadable number keeps the earlier value, yet the key still counts as taken and
            // is not offered to parse_zr.
            if (read_float(value, &v)) eq->params[p.index] = v;
            return true;
        }
    return false;
}

// Solves Z = Azr * R^Bzr for R, giving B = 1 / Bzr and A = (1 / Azr)^(1 / Bzr). Azr 200 and Bzr
// 1.6 give B = 0.625 and A = 0.005^0.625 = 0.036463, the numbers of the built-in "R(Z)" section.
void parse_zr(qpe_equation* eq, const char* key, const char* value, zr_memory& m) {
    const bool azr = std::strcmp(key, "Azr") == 0;
    const bool bzr = std::strcmp(key, "Bzr") == 0;
    if (!azr && !bzr) return;
    float v;
    if (!read_float(value, &v)) return;
    if (azr) {
        m.a_zr = v;
    } else {
        m.b_zr = v;
        // B depends on Bzr alone and is set at once; a zero would divide by zero, so it leaves B
        // unchanged.
        if (v != 0) eq->params[QPE_B] = 1.0f / v;
    }
    // Tested after either key, so A is computed when the second of the two arrives, whichever that
    // is.
    if (usable(m.a_zr) && usable(m.b_zr))
        eq->params[QPE_A] = static_cast<float>(std::pow(1.0 / m.a_zr, 1.0 / m.b_zr));
}

// Direct and Azr/Bzr keys write the same two parameters, so the later key in the section wins.
void parse_z(qpe_equation* eq, const char* key, const char* value) {
    if (!parse_param(eq, key, value, false)) parse_zr(eq, key, value, g_zr_z);
}
void parse_kdp(qpe_equation* eq, const char* key, const char* value) { parse_param(eq, key, value, false); }
void parse_z_zdr(qpe_equation* eq, const char* key, const char* value) {
    if (!parse_param(eq, key, value, true)) parse_zr(eq, key, value, g_zr_z_zdr);
}
void parse_kdp_zdr(qpe_equation* eq, const char* key, const char* value) { parse_param(eq, key, value, true); }

// These functions raise flags and clear none, so calling them for several rain types builds the
// union of their inputs.
void inputs_z(std::uint32_t* in) { in[QPE_IN_Z] = 1; }
void inputs_kdp(std::uint32_t* in) { in[QPE_IN_KDP] = 1; }
void inputs_z_zdr(std::uint32_t* in) { in[QPE_IN_Z] = in[QPE_IN_ZDR] = 1; }
void inputs_kdp_zdr(std::uint32_t* in) { in[QPE_IN_KDP] = in[QPE_IN_ZDR] = 1; }

// The equations by their value of the key "equation".
struct equation_row {
    // Compared exactly, including case and blanks.
    const char* name;
    qpe_rate_fn rate;
    qpe_inputs_fn inputs;
    qpe_parse_fn parse;
};
constexpr equation_row k_equations[] = {
    {"R(Z)", qpe_rate_z, inputs_z, parse_z},
    {"R(Z,ZDR)", qpe_rate_z_zdr, inputs_z_zdr, parse_z_zdr},
    {"R(KDP,ZDR)", qpe_rate_kdp_zdr, inputs_kdp_zdr, parse_kdp_zdr},
    {"R(KDP)", qpe_rate_kdp, inputs_kdp, parse_kdp},
};

// Recognised by function pointer, so an empty rain type, whose rate is null, does not count.
bool is_zr_type(const qpe_equation& eq) { return eq.rate == qpe_rate_z || eq.rate == qpe_rate_z_zdr; }

// Looks at the first character alone, so "Yes", "y" and "10" are all true and "on" is false.
bool yes(const char* value) { return value[0] == 'Y' || value[0] == 'y' || value[0] == '1'; }

// Rain types 0..c exist afterwards (new ones empty); false when memory is short.
bool ensure_type(qpe_config* qpe, std::uint32_t c) {
    // The table grows and does not shrink; going back to a lower class keeps what it holds.
    if (c < qpe->rain_type_count) return true;
    const std::size_t n = static_cast<std::size_t>(c) + 1;
    // If realloc fails, the old block stays valid and still belongs to qpe, so qpe_free can
    // release it.
    auto* types = static_cast<qpe_equation*>(std::realloc(qpe->rain_types, n * sizeof(qpe_equation)));
    if (!types) return false;
    // Realloc leaves the new part uninitialised, and a null rate is what marks a type as empty.
    // With one type and c = 3, n is 4 and types 1 to 3 are cleared.
    for (std::size_t i = qpe->rain_type_count; i < n; ++i) types[i] = qpe_equation{};
    qpe->rain_types = types;
    qpe->rain_type_count = static_cast<std::uint32_t>(n);
    return true;
}

// A class number as "%d" reads it, but only 0..255; false otherwise.
bool read_class(const char* value, std::uint32_t* out) {
    // strtol sets errno on overflow but does not reset it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(value, &end, 10);
    // end == value means no digits were found. "12x" passes as 12, while "300" and "-1" are
    // refused.
    if (end == value || errno == ERANGE || v < 0 || v > static_cast<long>(MAX_RAIN_CLASS)) return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
}

// Walks the section; false when the configuration is invalid.
bool read_section(ini_config* config, const char* section, qpe_config* qpe) {
    long c = -1;  // current rain class
    // The walk's position is not held here, so an earlier walk over the same config could
    // otherwise make this one start midway.
    ini_rewind(config);
    while (ini_entry* e = ini_next_entry(config, section)) {
        const char* key = e->key;
        const char* value = e->value;
        if (std::strcmp(key, "use_zc") == 0) {
            qpe->use_zc = yes(value);
            // Switching one of use_zc and use_t on clears the other, so the later "yes" wins; a
            // "no" leaves the other switch alone.
            if (qpe->use_zc) qpe->use_t = 0;
        } else if (std::strcmp(key, "use_t") == 0) {
            qpe->use_t = yes(value);
            if (qpe->use_t) qpe->use_zc = 0;
        } else if (std::strcmp(key, "use_zdrc") == 0) {
            qpe->use_zdrc = yes(value);
        } else if (std::strcmp(key, "allow_zr_change") == 0) {
            qpe->allow_zr_change = yes(value);
        } else if (std::strcmp(key, "classifier") == 0) {
            // The configuration needs its own copy because qpe_free releases it. The old name is
            // freed after the copy succeeds, so a repeated key keeps the last value.
            char* name = strdup(value);
            if (!name) return false;
            std::free(qpe->classifier);
            qpe->classifier = name;
        } else if (std::strcmp(key, "class") == 0) {
            std::uint32_t v;
            if (!read_class(value, &v)) return false;
            c = v;
            if (!ensure_type(qpe, v)) return false;
        } else if (std::strcmp(key, "equation") == 0) {
            // A second equation without a new class key moves on to the next class: class 0,
            // equation, equation fills types 0 and 1. With no class key, the first equation goes
            // to type 0. A type left empty by an unknown name is used again.
            if (c < 0 || qpe->rain_types[c].rate) ++c;
            if (c > static_cast<long>(std::numeric_limits<std::uint32_t>::max() - 1)) return false;
            if (!ensure_type(qpe, static_cast<std::uint32_t>(c))) return false;
            for (const auto& row : k_equations)
                if (std::strcmp(value, row.name) == 0) {
                    qpe_equation& eq = qpe->rain_types[c];
                    eq.rate = row.rate;
                    eq.inputs = row.inputs;
                    eq.parse = row.parse;
                    break;
                }
        } else if (c >= 0 && qpe->rain_types[c].parse) {
            // Until a known equation has set the parser, parameter keys are dropped, which is why
            // "equation" has to stand before its "A" and "B".
            qpe->rain_types[c].parse(&qpe->rain_types[c], key, value);
        }
    }
    // The class current at the end must have a known equation. Empty types below it are accepted:
    // a section with just class 2 leaves types 0 and 1 empty, and these give a rate of 0.
    return c >= 0 && static_cast<std::uint32_t>(c) < qpe->rain_type_count && qpe->rain_types[c].rate;
}

// ---- classifiers ------------------------------------------------------------

std::uint32_t classify_none(const qpe_classifier*, float, float, float, std::uint32_t) { return 0; }
// Does nothing, but has to exist because qpe_classifier_inputs calls the pointer without a null
// test.
void inputs_none(std::uint32_t*) {}

// Estimates a rate a * Z^b and sorts it by two thresholds. With the built-in numbers, Z = 1000
// gives about 2.4 and class 0, Z = 10000 about 12.2 and class 1, Z = 100000 about 63 and class 2.
// A rate equal to a threshold falls in the lower class.
std::uint32_t classify_nssl2005(const qpe_classifier* self, float z, float, float, std::uint32_t) {
    const double r = self->a * std::pow(static_cast<double>(z), static_cast<double>(self->b));
    if (r <= self->r0) return 0;
    if (r > self->r1) return 2;
    return 1;
}

// (section, key, value) rows of the built-in sections, in order.
constexpr const char* k_defaults[][3] = {
    {"R(Z)", "classifier", "CLASS_NONE"}, {"R(Z)", "class", "0"},     {"R(Z)", "equation", "R(Z)"},
    {"R(Z)", "A", "0.036463"},            {"R(Z)", "B", "0.625"},     {"R(KDP)", "classifier", "CLASS_NONE"},
    {"R(KDP)", "class", "0"},             {"R(KDP)", "equation", "R(KDP)"}, {"R(KDP)", "A", "33.33"},
    {"R(KDP)", "B", "0.8695"},
};

}  // namespace

// ---- equations -----------------------------------------------------------------
// Z, KDP and ZDR are linear; a 0 input (no echo) gives no rain.

float qpe_rate_z(const qpe_equation* eq, float z, float, float, float* exponent) {
    // Written before the zero test, so the caller gets an exponent for a bin without rain too.
    if (exponent) *exponent = eq->params[QPE_B];
    // pow(0, B) is 1 for B = 0 and infinite for a negative B, so zero is settled before B matters.
    if (z == 0) return 0;
    return static_cast<float>(eq->params[QPE_A] * std::pow(static_cast<double>(z), eq->params[QPE_B]));
}

float qpe_rate_kdp(const qpe_equation* eq, float, float kdp, float, float* exponent) {
    if (exponent) *exponent = eq->params[QPE_B];
    if (kdp == 0) return 0;
    // With the built-in 33.33 and 0.8695, a KDP of 2 gives about 60.9. A negative KDP with a
    // fractional B gives NaN, which is passed on to the caller.
    return static_cast<float>(eq->params[QPE_A] * std::pow(static_cast<double>(kdp), eq->params[QPE_B]));
}

namespace {
// A * x^B, divided by a, or by b (ZDR - 1)^c + a when ZDR is above 1.
float zdr_corrected(const qpe_equation* eq, float x, float zdr, float* exponent) {
    const float* p = eq->params;
    const double base = p[QPE_A] * std::pow(static_cast<double>(x), p[QPE_B]);
    // At ZDR below 1 a fractional c would raise a negative number and give NaN, so this branch
    // divides by a alone. With a = 0.5, b = 2 and c = 2, ZDR 1 doubles the base, while ZDR 1.5
    // divides it by 2 * 0.25 + 0.5 = 1.
    if (zdr <= 1) {
        if (exponent) *exponent = p[QPE_B];
        return static_cast<float>(base / p[QPE_LA]);
    }
    if (exponent) *exponent = p[QPE_LC];
    return static_cast<float>(base / (p[QPE_LB] * std::pow(static_cast<double>(zdr) - 1, p[QPE_LC]) + p[QPE_LA]));
}
}  // namespace

float qpe_rate_z_zdr(const qpe_equation* eq, float z, float, float zdr, float* exponent) {
    // Returning before the correction keeps the result 0 even when the divisor would be 0, where 0
    // / 0 is NaN.
    if (z == 0) {
        if (exponent) *exponent = eq->params[QPE_B];
        return 0;
    }
    return zdr_corrected(eq, z, zdr, exponent);
}

float qpe_rate_kdp_zdr(const qpe_equation* eq, float, float kdp, float zdr, float* exponent) {
    if (kdp == 0) {
        if (exponent) *exponent = eq->params[QPE_B];
        return 0;
    }
    return zdr_corrected(eq, kdp, zdr, exponent);
}

// ---- configuration ------------------------------------------------------------

qpe_config* dp_qpe_init(ini_config* config, const char* section) {
    // Zeroed memory makes a valid empty configuration: realloc accepts the null table and qpe_free
    // the null members at whatever point reading stops.
    auto* qpe = static_cast<qpe_config*>(std::calloc(1, sizeof(qpe_config)));
    if (!qpe) return nullptr;
    // A switch the caller made stays in force after this.
    const bool switched = !config->locale_switched;
    if (switched) ini_c_locale(config);
    const bool ok = read_section(config, section, qpe);
    // Restored before the result is looked at, so a rejected section does not leave the locale
    // switched.
    if (switched) ini_restore_locale(config);
    if (!ok) {
        qpe_free(qpe);
        return nullptr;
    }
    return qpe;
}

void qpe_free(qpe_config* qpe) {
    if (!qpe) return;
    std::free(qpe->classifier);
    std::free(qpe->rain_types);
    std::free(qpe);
}

// Null when the section had no "classifier" key. The string belongs to the configuration and ends
// with qpe_free.
const char* qpe_classifier_name(const qpe_config* qpe) { return qpe->classifier; }
std::uint32_t qpe_use_zc(const qpe_config* qpe) { return qpe->use_zc; }
std::uint32_t qpe_use_t(const qpe_config* qpe) { return qpe->use_t; }
std::uint32_t qpe_use_zdrc(const qpe_config* qpe) { return qpe->use_zdrc; }
std::uint32_t qpe_allow_zr_change(const qpe_config* qpe) { return qpe->allow_zr_change; }

int qpe_required_inputs(const qpe_config* qpe, std::uint32_t* inputs, int n) {
    // The highest flag an equation raises is QPE_IN_ZDR = 2, so three slots are enough. The caller
    // clears them beforehand, since flags are raised here and not reset.
    if (n < 3) return 1;
    for (std::uint32_t i = 0; i < qpe->rain_type_count; ++i)
        if (qpe->rain_types[i].inputs) qpe->rain_types[i].inputs(inputs);
    return 0;
}

// a and b are the coefficients of R = A * Z^B and are stored without inversion: for Z = 200 *
// R^1.6 pass 0.036463 and 0.625. The remembered Azr and Bzr are not changed.
int qpe_set_zr(qpe_config* qpe, double a, double b) {
    if (!qpe->allow_zr_change) return 1;
    int status = 1;
    for (std::uint32_t i = 0; i < qpe->rain_type_count; ++i) {
        qpe_equation& eq = qpe->rain_types[i];
        if (!is_zr_type(eq)) continue;
        eq.params[QPE_A] = static_cast<float>(a);
        eq.params[QPE_B] = static_cast<float>(b);
        status = 0;
    }
    return status;
}

int qpe_get_zr(const qpe_config* qpe, double* a, double* b) {
    // With several types there is no single pair to give; *a and *b are then left unwritten.
    if (qpe->rain_type_count != 1 || !is_zr_type(qpe->rain_types[0])) return 1;
    *a = qpe->rain_types[0].params[QPE_A];
    *b = qpe->rain_types[0].params[QPE_B];
    return 0;
}

float qpe_rain_rate(const qpe_config* qpe, std::uint32_t rain_class, float z, float kdp, float zdr) {
    // The classifier and the table are configured apart, so class 2 can meet a table of one type;
    // that bin gets 0 and no read past the end.
    if (rain_class >= qpe->rain_type_count) return 0;
    const qpe_equation& eq = qpe->rain_types[rain_class];
    if (!eq.rate) return 0;
    return eq.rate(&eq, z, kdp, zdr, nullptr);
}

int qpe_add_defaults(ini_config* config) {
    for (std::uint64_t i = 0; i < config->count; ++i) {
        const char* s = config->entries[i].section;
        // One entry of either section is enough to keep both built-in sections out.
        if (s && (std::strcmp(s, "R(Z)") == 0 || std::strcmp(s, "R(KDP)") == 0)) return 0;
    }
    for (const auto& row : k_defaults)
        if (ini_add_entry(config, row[0], row[1], row[2], nullptr) != 0) return -1;
    return 1;
}

// ---- classifiers ------------------------------------------------------------------

qpe_classifier* qpe_classifier_new(ini_config* config, const char* name) {
    const bool none = std::strcmp(name, "CLASS_NONE") == 0;
    const bool nssl = std::strcmp(name, "CLASS_NSSL2005") == 0;
    if (!none && !nssl) return nullptr;
    auto* c = static_cast<qpe_classifier*>(std::calloc(1, sizeof(qpe_classifier)));
    if (!c) return nullptr;
    if (none) {
        c->classify = classify_none;
        c->inputs = inputs_none;
        return c;
    }
    c->classify = classify_nssl2005;
    c->inputs = inputs_z;
    // Starting values, each replaced when the section has a readable number for its key.
    c->a = 0.017f;
    c->b = 0.714f;
    c->r0 = 6.0f;
    c->r1 = 50.0f;
    // The file's numbers are written with a decimal point whatever the
    // process's locale.
    const bool switched = !config->locale_switched;
    if (switched) ini_c_locale(config);
    ini_rewind(config);
    while (ini_entry* e = ini_next_entry(config, "CLASS_NSSL2005")) {
        float* target = std::strcmp(e->key, "A") == 0    ? &c->a
                        : std::strcmp(e->key, "B") == 0  ? &c->b
                        : std::strcmp(e->key, "R0") == 0 ? &c->r0
                        : std::strcmp(e->key, "R1") == 0 ? &c->r1
                                                         : nullptr;
        float v;
        // Unknown keys have no target and are skipped; an unreadable number keeps the starting
        // value.
        if (target && read_float(e->value, &v)) *target = v;
    }
    if (switched) ini_restore_locale(config);
    return c;
}

void qpe_classifier_free(qpe_classifier* classifier) { std::free(classifier); }

void qpe_classifier_inputs(const qpe_classifier* classifier, std::uint32_t* inputs) { classifier->inputs(inputs); }

std::uint32_t qpe_classify(const qpe_classifier* classifier, float z, float kdp, float zdr,
                           std::uint32_t class_code) {
    // The classifier passes itself so that the function can reach its parameters; both present
    // functions ignore kdp, zdr and class_code.
    return classifier->classify(classifier, z, kdp, zdr, class_code);
}
