// Derived-data operators: the Rainrate's algorithm list and its refusals,
// input types by switch, rates through raw codes, moment families,
// HydrometeorClass and each choice of the factory.
#include "products/derived_rainrate.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/products/qpe_files.h"

namespace {

using qpe_test::QpeDir;
using types = std::vector<std::uint32_t>;
using names = std::vector<std::string>;

// The message text of a thrown std::invalid_argument, or "" when none.
template <class F>
std::string thrown(F&& f) {
    // Only std::invalid_argument is caught. An exception of another type leaves the helper and
    // fails the test, so a refusal that changes its type can't pass unnoticed.
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// NALO_CONFIG pointing at the test's directory while alive.
class DerivedTest : public QpeDir {
protected:
    // The base class runs first because dir_ is used two steps later. The old value is copied into
    // a string before setenv, since the pointer from getenv may not survive a change of the
    // environment.
    void SetUp() override {
        QpeDir::SetUp();
        if (const char* old = getenv("NALO_CONFIG")) old_ = old;
        setenv("NALO_CONFIG", (dir_ + "/").c_str(), 1);
        user_lib_init();  // texts of the hydrometeor class statuses
        // The wavelength is given in 1/100 cm here, so 500 is 5 cm, while the Rainrate constructor
        // takes metres, 0.05f. The two must agree, or the Kdp codes made by code() would be read
        // by the operator on another scale.
        init_convert_params(&params_, 0, 0, 500, 0, 0);
    }
    // Puts the environment back before the base class cleans up. A variable that did not exist is
    // removed rather than set to an empty text. This also covers a test that unset NALO_CONFIG
    // itself.
    void TearDown() override {
        if (old_)
            setenv("NALO_CONFIG", old_->c_str(), 1);
        else
            unsetenv("NALO_CONFIG");
        QpeDir::TearDown();
    }
    // Codes and values go through the same params_ in both directions, so what is lost on the way
    // is the rounding to a code. Tests with tight limits therefore compute their expected rate
    // from the decoded code, not from the number they started with.
    std::uint16_t code(data_type t, double v) const { return static_cast<std::uint16_t>(value_to_raw(t, &params_, v)); }
    std::uint16_t rate_code(double mm_h) const { return code(DB_R, mm_h); }
    double rate_of(std::uint16_t c) const { return raw_to_value(c, DB_R, &params_); }
    // Linear ZDR of a stored code.
    double zdr_of(std::uint16_t c, data_type t = DB_ZDR) const { return std::pow(10.0, raw_to_value(c, t, &params_) / 10); }

    // No value means that NALO_CONFIG was not set before the test.
    std::optional<std::string> old_;
    convert_params params_{};  // 5 cm, as the operators below use
};

// Names come out in the order of the file with repeats kept, while sections that begin with CLASS_
// and keys above the first section give no name. R(Z) and R(KDP) are appended together when the
// file has neither. One of them in the file is enough to suppress both, as the third case shows
// with R(Z) and no R(KDP).
TEST_F(DerivedTest, AlgorithmNamesInFileOrder) {
    struct list_case {
        const char* text;
        names expected;
    };
    const list_case cases[] = {
        {"[R(Z,ZDR)]\nequation=R(Z,ZDR)\n", {"R(Z,ZDR)", "R(Z)", "R(KDP)"}},
        {"top=1\n[R(KDP)]\nequation=R(KDP)\n[CLASS_NSSL2005]\nR0=1\n[R(Z)]\nclassifier=CLASS_NSSL2005\n"
         "equation=R(Z)\n[CLASS_OTHER]\n",
         {"R(KDP)", "R(Z)"}},
        {"[R(Z)]\nequation=R(Z)\n[CLASS_NSSL2005]\n[R(Z)]\nA=1\n[X]\n[R(Z)]\n", {"R(Z)", "X", "R(Z)"}},
        {"", {"R(Z)", "R(KDP)"}},
    };
    for (const auto& c : cases) {
        write(c.text);
        // The constructor needs an algorithm that exists. R(Z) can be asked for in each case
        // because the file either has it or has neither built-in name.
        Rainrate r("R(Z)", "", 0.05f);
        EXPECT_EQ(r.algorithmNames(), c.expected) << c.text;
    }
    Rainrate missing("R(KDP)", dir_ + "/nothing.conf", 0.05f);
    EXPECT_EQ(missing.algorithmNames(), (names{"R(Z)", "R(KDP)"})) << "a missing file reads as empty";
}

// Separates an unknown name from a section that exists but can't be parsed. BAD differs from the
// good R(Z) section only by class=abc, so that key causes its refusal. A classifier section is
// refused as an algorithm although it is in the file.
TEST_F(DerivedTest, RefusedConfigurations) {
    write("[R(Z)]\nequation=R(Z)\n[BAD]\nclass=abc\nequation=R(Z)\n[CLASS_NSSL2005]\nR0=1\n");
    EXPECT_EQ(thrown([] { Rainrate("R(X)", "", 0.05f); }), "Unknown QPE algorithm:R(X)");
    EXPECT_EQ(thrown([] { Rainrate("CLASS_NSSL2005", "", 0.05f); }), "Unknown QPE algorithm:CLASS_NSSL2005");
    EXPECT_EQ(thrown([] { Rainrate("BAD", "", 0.05f); }), "Failed to parse configuration of the QPE algorithm:BAD");
    write("[R(KDP)]\nequation=R(KDP)\n");
    EXPECT_EQ(thrown([] { Rainrate("R(Z)", "", 0.05f); }), "Unknown QPE algorithm:R(Z)")
        << "no built-in sections beside a file's own R(KDP)";
    // The file on disk stays as it was, so the next two results differ only in how the
    // configuration is found. TearDown restores the variable.
    unsetenv("NALO_CONFIG");
    EXPECT_EQ(thrown([] { Rainrate("R(Z)", "", 0.05f); }), "Environment variable NALO_CONFIG is not defined");
    EXPECT_EQ(thrown([this] { Rainrate("R(Z)", dir_ + "/qpe.conf", 0.05f); }), "Unknown QPE algorithm:R(Z)")
        << "a named file needs no NALO_CONFIG";
}

// The order of the types matters as much as the set, because the operator takes its input codes by
// position. Reflectivity or Kdp comes first and ZDR after it. CLASS_NSSL2005 puts reflectivity in
// front of an equation that uses Kdp alone, even without a section of that name in the file, while
// the other two classifier names add no input.
TEST_F(DerivedTest, InputTypesBySwitch) {
    struct input_case {
        const char* section;
        types expected;
    };
    const input_case cases[] = {
        {"equation=R(Z)\n", {DB_DBZ}},
        {"use_zc=yes\nequation=R(Z)\n", {DB_DBZC}},
        {"use_t=yes\nequation=R(Z)\n", {DB_DBT}},
        {"equation=R(KDP)\n", {DB_KDP}},
        {"use_zdrc=yes\nequation=R(Z,ZDR)\n", {DB_DBZ, DB_ZDRC}},
        {"equation=R(KDP,ZDR)\n", {DB_KDP, DB_ZDR}},
        {"classifier=CLASS_NSSL2005\nequation=R(KDP)\n", {DB_DBZ, DB_KDP}},
        {"classifier=CLASS_NONE\nequation=R(KDP)\n", {DB_KDP}},
        {"classifier=CLASS_MINE\nequation=R(KDP)\n", {DB_KDP}},
    };
    for (const auto& c : cases) {
        // The same section name serves each case, so the switches in its body are the only thing
        // that changes.
        write(std::string("[S]\n") + c.section);
        Rainrate r("S", "", 0.05f);
        EXPECT_EQ(r.inputTypes(), c.expected) << c.section;
        EXPECT_EQ(r.outputType(), DB_R);
        EXPECT_TRUE(r.transforms());
    }
}

// The ZDR section gives A Z^B / (b |zdr - 1|^c + a), with zdr linear. At 20 dBZ the numerator is 2
// * 100^0.5 = 20. At 0 dB zdr is 1 and the divisor is a = 2, which gives 10 mm/h. At zdr = 3 the
// divisor is 3 * 4 + 2 = 14, which gives about 1.43 mm/h.
TEST_F(DerivedTest, RatesThroughRawCodes) {
    write("[R(Z)]\nequation=R(Z)\nA=0.036463\nB=0.625\n"
          "[ZDR]\nequation=R(Z,ZDR)\nA=2\nB=0.5\na=2\nb=3\nc=2\n"
          "[R(KDP)]\nequation=R(KDP)\nA=33.33\nB=0.8695\n");
    Rainrate z("R(Z)", "", 0.05f);
    const std::uint16_t dbz40 = code(DB_DBZ, 40);
    // 0.036463 * (10^4)^0.625 = 11.5306 mm/h.
    EXPECT_NEAR(rate_of(z(&dbz40, 1)), 11.5306, 0.005);
    const std::uint16_t none = 0;
    EXPECT_EQ(z(&none, 1), 0) << "no reflectivity, no rate";
    // A count of zero is refused even though the pointer is valid, so a missing input is not the
    // same as a code of 0, which gives a result of 0.
    EXPECT_EQ(thrown([&] { z(&dbz40, 0); }).empty(), false);

    Rainrate zdr("ZDR", "", 0.05f);
    ASSERT_EQ(zdr.inputTypes(), (types{DB_DBZ, DB_ZDR}));
    const std::uint16_t dbz20 = code(DB_DBZ, 20);  // A Z^B = 20
    const std::uint16_t at_zero[] = {dbz20, code(DB_ZDR, 0)};
    // -0.5 dB is about 0.89 linear. It is raised to 1, so the result must have the same code as at
    // 0 dB.
    const std::uint16_t below[] = {dbz20, code(DB_ZDR, -0.5)};
    // 10 log10(3) is about 4.77 dB, so the linear ratio is close to 3 but not exact after rounding
    // to a code. This is why z3 is decoded again below.
    const std::uint16_t above[] = {dbz20, code(DB_ZDR, 10 * std::log10(3.0))};
    const std::uint16_t no_zdr[] = {dbz20, 0};
    EXPECT_NEAR(rate_of(zdr(at_zero, 2)), 10, 0.005);
    EXPECT_EQ(zdr(below, 2), zdr(at_zero, 2)) << "ZDR below 0 dB is used as 1";
    const double z3 = zdr_of(above[1]);
    EXPECT_NEAR(rate_of(zdr(above, 2)), 20 / (3 * (z3 - 1) * (z3 - 1) + 2), 0.001);
    // Guards against the correction being skipped: the uncorrected case above gives 10 mm/h, this
    // one has to be clearly lower.
    EXPECT_LT(rate_of(zdr(above, 2)), 9);
    EXPECT_EQ(zdr(no_zdr, 2), 0) << "ZDR missing: the corrected branch has no number";
    EXPECT_EQ(thrown([&] { zdr(at_zero, 1); }),
              "Fewer input values than input moments for the Rainrate derived data operator");

    Rainrate kdp("R(KDP)", "", 0.05f);
    const std::uint16_t k1 = code(DB_KDP, 1.0);
    const std::uint16_t negative = code(DB_KDP, -0.2);
    const double kdp1 = raw_to_value(k1, DB_KDP, &params_);
    EXPECT_NEAR(kdp1, 1.0, 0.05) << "Kdp codes of a 5 cm wavelength";
    // The expected rate starts from the decoded kdp1, since the code may be off from 1.0 by up to
    // the 0.05 allowed above, and a factor of 33.33 would turn that into more than the 0.02
    // allowed here.
    EXPECT_NEAR(rate_of(kdp(&k1, 1)), 33.33 * std::pow(kdp1, 0.8695), 0.02);
    // The expected value is the code of a rate of 0 mm/h, obtained through rate_code, and not the
    // literal 0 used above for missing input.
    EXPECT_EQ(kdp(&negative, 1), rate_code(0)) << "negative Kdp is raised to 0";
}

// Two operators from one section are fed the same weather, one in the default types and one after
// adaptation to the 2-byte types. Each expected rate uses the ZDR decoded from its own code, since
// the two forms round 4.77 dB differently.
TEST_F(DerivedTest, AdaptedInputsKeepTheRates) {
    write("[ZDR]\nequation=R(Z,ZDR)\nA=2\nB=0.5\na=2\nb=3\nc=2\n");
    Rainrate r8("ZDR", "", 0.05f);
    Rainrate r16("ZDR", "", 0.05f);
    // Adaptation must come before the codes are passed in, because the input types decide how the
    // operator decodes them.
    EXPECT_EQ(r16.adaptInputTypes({DB_DBZ2, DB_ZDR2}), 2u);
    ASSERT_EQ(r16.inputTypes(), (types{DB_DBZ2, DB_ZDR2}));
    const double zdr_db = 10 * std::log10(3.0);
    const std::uint16_t codes8[] = {code(DB_DBZ, 20), code(DB_ZDR, zdr_db)};
    const std::uint16_t codes16[] = {code(DB_DBZ2, 20), code(DB_ZDR2, zdr_db)};
    const double z8 = zdr_of(codes8[1]), z16 = zdr_of(codes16[1], DB_ZDR2);
    EXPECT_NEAR(rate_of(r8(codes8, 2)), 20 / (3 * (z8 - 1) * (z8 - 1) + 2), 0.001);
    EXPECT_NEAR(rate_of(r16(codes16, 2)), 20 / (3 * (z16 - 1) * (z16 - 1) + 2), 0.001);
    EXPECT_NEAR(rate_of(r16(codes16, 2)), 20.0 / 14, 0.005) << "the 2-byte forms are read as such";

    // Adaptation goes by family alone and accepts dBTV in place of dBZ. The rate calculation does
    // not read that type, so the refusal comes later, at the first call.
    EXPECT_EQ(r8.adaptInputTypes({DB_DBTV, DB_ZDR}), 2u) << "dBTV is of the reflectivity family";
    EXPECT_EQ(thrown([&] { r8(codes8, 2); }), "Unexpected NALO type");
}

// In each row the result equals the number of available types, not the number of replacements:
// DB_DBZ against DB_ZDR gives 1 and changes nothing. With fewer available types than inputs, as
// for DB_DBZ and DB_KDP against DB_DBZ2, no input is replaced, not even the one with a match.
// Numbers such as 1000 and 0xFFFFFFFF must be left as they are.
TEST(DerivedFamilies, AdaptInputTypes) {
    struct adapt_case {
        types inputs, available;
        std::size_t result;
        types after;
    };
    const adapt_case cases[] = {
        {{DB_DBZ, DB_ZDR, DB_KDP}, {DB_DBZ2, DB_ZDR2, DB_KDP2}, 3, {DB_DBZ2, DB_ZDR2, DB_KDP2}},
        {{DB_DBZ}, {DB_ZDR}, 1, {DB_DBZ}},
        {{DB_ZDR}, {DB_DBZ}, 1, {DB_ZDR}},
        {{DB_ZDR}, {DB_ZDRC2}, 1, {DB_ZDRC2}},
        {{DB_DBZ}, {DB_V2}, 1, {DB_DBZ}},
        {{DB_V}, {DB_V2}, 1, {DB_V2}},
        {{DB_V2}, {DB_VC}, 1, {DB_VC}},
        {{DB_DBZ, DB_KDP}, {DB_DBZ2}, 1, {DB_DBZ, DB_KDP}},
        {{}, {}, 0, {}},
        {{DB_NULL}, {DB_FLAGS}, 1, {DB_NULL}},
        {{DB_DBZ}, {1000}, 1, {DB_DBZ}},
        {{1000}, {1000}, 1, {1000}},
        {{0xFFFFFFFF}, {DB_DBZ}, 1, {0xFFFFFFFF}},
    };
    for (const auto& c : cases) {
        DerivedData d(DB_R, c.inputs);
        EXPECT_EQ(d.adaptInputTypes(c.available), c.result);
        EXPECT_EQ(d.inputTypes(), c.after);
    }
    // The 1-byte and 2-byte forms of a moment share a family, which is what lets adaptInputTypes
    // swap one for the other.
    EXPECT_EQ(DerivedData::family(DB_ZDR), DerivedData::family(DB_ZDR2));
    EXPECT_EQ(DerivedData::family(DB_V2), DerivedData::family(DB_V));
    EXPECT_EQ(DerivedData::family(89), 0u);
    EXPECT_EQ(DerivedData::family(90), 0u);
}

TEST_F(DerivedTest, HydrometeorClass) {
    // The constructor takes the output type before the input type. This first call has a bad input
    // type, the next one a bad output type, and both get the same message.
    EXPECT_EQ(thrown([] { HydrometeorClass(nullptr, 0, DB_HCLASS, DB_R, 0); }),
              "The input and output types can be either DB_HCLASS2 or DB_HCLASS");
    EXPECT_EQ(thrown([] { HydrometeorClass(nullptr, 0, DB_DBZ, DB_HCLASS, 0); }),
              "The input and output types can be either DB_HCLASS2 or DB_HCLASS");

    HydrometeorClass plain(nullptr, 0, DB_HCLASS2, DB_HCLASS, 0);  // the default list
    EXPECT_TRUE(plain.transforms());
    EXPECT_EQ(plain.inputTypes(), (types{DB_HCLASS}));
    EXPECT_EQ(plain.outputType(), DB_HCLASS2);
    // Bits are set in the upper byte on purpose. The result 5 shows that 0x12 does not reach the
    // class.
    const std::uint16_t v = 0x1205;
    EXPECT_EQ(plain(&v, 1), 5);
    const std::uint16_t two[] = {1, 2};
    const std::string more = "More then one input moment for the HydrometeorClass derived data operator!";
    EXPECT_EQ(thrown([&] { plain(two, 2); }), more);
    // The same message covers a count of zero: the operator takes exactly one value.
    EXPECT_EQ(thrown([&] { plain(two, 0); }), more);

    // The default list is enough for mode 0, but mode 1 asks for a class type that it lacks. Mode
    // 6 below is refused for the mode itself, with another message.
    EXPECT_EQ(thrown([] { HydrometeorClass(nullptr, 0, DB_HCLASS, DB_HCLASS, 1); }),
              "A required hydrometeor class type was not found");
    EXPECT_EQ(thrown([] { HydrometeorClass(nullptr, 0, DB_HCLASS, DB_HCLASS, 6); }),
              "Hydrometeor class display merger is invalid");

    // Kind 0 in bits 0-3, kind 1 in bits 4-7; mode 4 merges them.
    const hclass_field list[] = {{0, 0, 4, 0}, {1, 4, 4, 0}, {HCLASS_END, 0, 0, 0}, {7, 8, 8, 0}};
    // The count of 4 includes an entry behind HCLASS_END. Reading stops at the end mark, so kind 7
    // must not show up in the class codes, where unused places hold 255.
    HydrometeorClass merged(list, 4, DB_HCLASS, DB_HCLASS, 4);
    const std::uint8_t* codes = merged.classCodes();
    EXPECT_EQ((std::vector<int>(codes, codes + HCLASS_FIELDS)), (std::vector<int>{0, 1, 255, 255, 255, 255}));
    // 0x21 has class 1 in the low field and class 2 in the high field, which merge to 8. With
    // class 3 in the low field, 0x23, the high field has no effect and 3 comes out.
    const std::uint16_t rain_and_hail = (2 << 4) | 1;
    const std::uint16_t dry = (2 << 4) | 3;
    EXPECT_EQ(merged(&rain_and_hail, 1), 8);
    EXPECT_EQ(merged(&dry, 1), 3);
}

TEST_F(DerivedTest, FactoryChoices) {
    write("[R(Z)]\nequation=R(Z)\n[R(KDP)]\nequation=R(KDP)\n[TWELVE_CHARS]\nequation=R(Z,ZDR)\n"
          "[TWELVE_CHARSX]\nequation=R(KDP)\n");
    task_configuration task{};
    task.misc.word0 = 530;  // 1/100 cm
    task.dsp.conversions[0] = {{0, 0, 4}, 0};
    task.dsp.conversions[1] = {{1, 4, 4}, 0};
    // The remaining places need an explicit end mark. The zeros of a fresh task would read as
    // entries of kind 0, which is a valid kind.
    for (int i = 2; i < 6; ++i) task.dsp.conversions[i] = {{HCLASS_END, 0, 0}, 0};

    // A request lists the output type first, then the input type, the display mode and the
    // algorithm name.
    derived_request hc{DB_HCLASS, DB_HCLASS2, 4, {}};
    auto h = make_derived_data(hc, task);
    auto* hp = dynamic_cast<HydrometeorClass*>(h.get());
    ASSERT_NE(hp, nullptr);
    EXPECT_EQ(hp->displayMode(), 4u);
    EXPECT_EQ(hp->inputTypes(), (types{DB_HCLASS2}));
    const std::uint16_t v = (2 << 4) | 1;
    EXPECT_EQ((*h)(&v, 1), 8) << "sub-fields from the task";

    // Without a named algorithm the input type decides: DB_KDP picks R(KDP), but DB_KDP2 falls to
    // R(Z). A named algorithm wins over the type, as the last case shows with Kdp input and an
    // equation of R(Z,ZDR).
    struct rain_case {
        derived_request request;
        const char* algorithm;
    };
    rain_case rains[] = {
        {{DB_R, DB_DBZ, 0, {}}, "R(Z)"},
        {{DB_R, DB_KDP, 0, {}}, "R(KDP)"},
        {{DB_R, DB_KDP2, 0, {}}, "R(Z)"},
        {{DB_R, DB_KDP, 0, {}}, "TWELVE_CHARS"},
    };
    // A name that fills the field has to be read by its length. The section TWELVE_CHARSX in the
    // file shows that a longer name with the same beginning is not taken instead.
    std::memcpy(rains[3].request.algorithm, "TWELVE_CHARSX", 12);  // the whole field, no terminator
    for (const auto& c : rains) {
        auto d = make_derived_data(c.request, task);
        auto* r = dynamic_cast<Rainrate*>(d.get());
        ASSERT_NE(r, nullptr) << c.algorithm;
        EXPECT_EQ(r->algorithm(), c.algorithm);
        // 530 in 1/100 cm is 5.3 cm, passed on to the operator as 0.053 m.
        EXPECT_FLOAT_EQ(r->wavelength(), 0.053f);
    }
    const derived_request unknown{DB_R, DB_DBZ, 0, {'R', '(', 'Y', ')'}};
    EXPECT_EQ(thrown([&] { make_derived_data(unknown, task); }), "Unknown QPE algorithm:R(Y)");

    auto s = make_derived_data({DB_SHEAR, DB_V, 0, {}}, task);
    ASSERT_NE(dynamic_cast<Shear*>(s.get()), nullptr);
    EXPECT_EQ(s->outputType(), DB_SHEAR);
    EXPECT_EQ(s->inputTypes(), (types{DB_V}));
    EXPECT_FALSE(s->transforms());
    const std::uint16_t values[] = {77, 5};
    // Shear does no conversion of its own here: it hands back the first code, and a second value
    // is no error.
    EXPECT_EQ((*s)(values, 2), 77);

    auto p = make_derived_data({DB_RAIN, DB_R, 0, {}}, task);
    // The exact type is compared because a dynamic_cast to DerivedData would also succeed for each
    // of the operators above.
    EXPECT_EQ(typeid(*p), typeid(DerivedData));
    EXPECT_EQ(p->outputType(), DB_RAIN);
    EXPECT_EQ(p->inputTypes(), (types{DB_R}));
    EXPECT_EQ((*p)(values, 1), 77);
    // The plain operator answers 0 for a count of zero, where Rainrate and HydrometeorClass throw.
    EXPECT_EQ((*p)(values, 0), 0);
}

TEST(DerivedDefaults, PlainOperator) {
    DerivedData d;
    EXPECT_EQ(d.outputType(), DB_NULL);
    EXPECT_TRUE(d.inputTypes().empty());
    EXPECT_FALSE(d.transforms());
}

// setZR returns 0 when the new pair is taken and 1 when the section does not allow the change.
TEST_F(DerivedTest, ZrChangeThroughTheOperator) {
    write("[LOCK]\nequation=R(Z)\nA=1\nB=1\n[OPEN]\nallow_zr_change=yes\nequation=R(Z)\nA=1\nB=1\n");
    Rainrate locked("LOCK", "", 0.05f);
    Rainrate open("OPEN", "", 0.05f);
    EXPECT_FALSE(locked.allowZRChange());
    EXPECT_TRUE(open.allowZRChange());
    EXPECT_EQ(locked.setZR(2, 0.5), 1);
    EXPECT_EQ(open.setZR(2, 0.5), 0);
    double a = 0, b = 0;
    ASSERT_TRUE(open.getZR(&a, &b));
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 0.5);
    const std::uint16_t dbz20 = code(DB_DBZ, 20);
    // The A=1 and B=1 of the file would give 100 mm/h at 20 dBZ, so 20 shows that the new pair
    // reaches the calculation and not just getZR.
    EXPECT_NEAR(rate_of(open(&dbz20, 1)), 20, 0.01) << "2 * 100^0.5";
}

}  // namespace
