// The QPE configuration of one section: parameters (Azr and Bzr in either
// order and remembered across sections), class and equation sequences,
// invalid classes, switches, the four equations against hand-computed
// rates, the classifiers, the built-in sections and the Z-R accessors.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "products/dp_qpe.h"
#include "tests/products/qpe_files.h"
#include "tests/support/comma_locale.h"

namespace {

using qpe_test::ClassifierPtr;
using qpe_test::IniPtr;
using qpe_test::QpeDir;
using qpe_test::QpePtr;

// Builds QPE configurations from short INI texts and checks what the section reader makes of them.
// Most tests go through the fixture, which writes the text to a file, parses it and hands the
// section to dp_qpe_init; they then look at the rain types directly or through the accessors. The
// equations are also called on their own, with no file at all. Where a test shares one parsed file
// between sections, the order of the calls is part of what is tested. NaN stands for an input that
// an equation must not read, since it would spoil the rate.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class QpeConfig : public QpeDir {};

// A section with exactly one rain type and its five parameters. A parameter that the section does
// not set, or that its equation does not use, is expected to be 0.
struct param_case {
    const char* section;
    std::vector<float> params;  // A, B, a, b, c of rain type 0
};

TEST_F(QpeConfig, ParametersOfRainTypeZero) {
    // Z = Azr R^Bzr solved for R gives R = A Z^B with A = (1/Azr)^(1/Bzr) and B = 1/Bzr, so 200
    // and 1.6 become 0.0365 and 0.625.
    const float k = static_cast<float>(std::pow(1.0 / 200, 1 / 1.6));  // 0.03647
    // Keys count only where the equation uses them: R(Z) drops a, b and c, and R(KDP) drops Azr
    // and Bzr as well as c. The unreadable number in A=x gives 0 and does not refuse the section.
    // Swapping Azr and Bzr must not change the result, so the conversion cannot rely on which of
    // them comes first.
    const param_case cases[] = {
        {"[S]\nequation=R(Z)\nA=200\nB=1.6\n", {200, 1.6f, 0, 0, 0}},
        {"[S]\nequation=R(Z)\nAzr=200\nBzr=1.6\n", {k, 0.625f, 0, 0, 0}},
        {"[S]\nequation=R(Z)\nBzr=1.6\nAzr=200\n", {k, 0.625f, 0, 0, 0}},
        {"[S]\nequation=R(Z)\na=1\nb=2\nc=3\nA=x\n", {0, 0, 0, 0, 0}},
        {"[S]\nequation=R(KDP)\nA=33.33\nB=0.8695\nAzr=5\nBzr=5\nc=3\n", {33.33f, 0.8695f, 0, 0, 0}},
        {"[S]\nequation=R(Z,ZDR)\nA=1\nB=2\na=3\nb=4\nc=5\n", {1, 2, 3, 4, 5}},
        {"[S]\nequation=R(Z,ZDR)\nAzr=200\nBzr=1.6\n", {k, 0.625f, 0, 0, 0}},
        {"[S]\nequation=R(KDP,ZDR)\na=3\nb=4\nc=5\nB=-1\n", {0, -1, 3, 4, 5}},
        {"[S]\nA=9\nequation=R(Z)\n", {0, 0, 0, 0, 0}},  // no rain type yet for A
    };
    for (const auto& c : cases) {
        QpePtr q = config(c.section);
        ASSERT_NE(q, nullptr) << c.section;
        ASSERT_EQ(q->rain_type_count, 1u) << c.section;
        // The tolerance leaves room for float rounding; the index follows the section in the
        // message to tell which of the five differs.
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(q->rain_types[0].params[i], c.params[i], 1e-5) << c.section << i;
    }
}

// Each later section gives only Bzr and borrows Azr from an earlier one with the same equation.
// The expected values therefore depend on both the order in the file and the order of the
// dp_qpe_init calls.
TEST_F(QpeConfig, ZrPairsAreRememberedPerEquationAcrossSections) {
    IniPtr ini = parse(
        "[Z1]\nequation=R(Z)\nAzr=200\nBzr=1.6\n"
        "[Z2]\nequation=R(Z)\nBzr=2\n"
        "[D1]\nequation=R(Z,ZDR)\nAzr=100\nBzr=1\n"
        "[Z3]\nequation=R(Z)\nBzr=1.6\n"
        "[D2]\nequation=R(Z,ZDR)\nBzr=2\n");
    QpePtr z1(dp_qpe_init(ini.get(), "Z1"));
    QpePtr z2(dp_qpe_init(ini.get(), "Z2"));
    QpePtr d1(dp_qpe_init(ini.get(), "D1"));
    QpePtr z3(dp_qpe_init(ini.get(), "Z3"));
    QpePtr d2(dp_qpe_init(ini.get(), "D2"));
    ASSERT_TRUE(z1 && z2 && d1 && z3 && d2);
    EXPECT_NEAR(z2->rain_types[0].params[QPE_A], std::sqrt(1.0 / 200), 1e-6) << "Azr 200 of Z1";
    // B comes from Z2's own Bzr: 1/2.
    EXPECT_NEAR(z2->rain_types[0].params[QPE_B], 0.5, 1e-6);
    // (1/100)^(1/1), from a complete pair of its own.
    EXPECT_NEAR(d1->rain_types[0].params[QPE_A], 0.01, 1e-6);
    // Had D1's Azr 100 leaked into R(Z), this would be 0.0562 and not 0.0365.
    EXPECT_NEAR(z3->rain_types[0].params[QPE_A], std::pow(1.0 / 200, 0.625), 1e-6)
        << "R(Z,ZDR)'s pair does not touch R(Z)'s";
    // (1/100)^(1/2); the 200 kept for R(Z) would give 0.0707.
    EXPECT_NEAR(d2->rain_types[0].params[QPE_A], 0.1, 1e-6) << "Azr 100 of D1";
}

TEST_F(QpeConfig, ClassAndEquationSequences) {
    struct seq_case {
        const char* text;
        // An empty vector means that dp_qpe_init must return null for the section.
        std::vector<std::string> types;  // equation of each rain type, "" for an empty one
    };
    // 255 empty slots and then R(KDP) make 256 rain types, so class 255 is the highest index and
    // class=256 is refused.
    std::vector<std::string> last_class(255, "");
    last_class.emplace_back("R(KDP)");
    // An equation without a class line takes the next slot, while class=n directs the next
    // equation to slot n and leaves empty slots below it. A class that is already filled is not
    // overwritten: the second class=0 puts its equation in slot 1. One unknown equation refuses
    // the whole section, even after a good one, and so do an invalid class and a section with no
    // equation.
    const seq_case cases[] = {
        {"equation=R(Z)\nequation=R(KDP)\n", {"R(Z)", "R(KDP)"}},
        {"class=2\nequation=R(Z)\n", {"", "", "R(Z)"}},
        {"class=1\nequation=R(Z)\nclass=0\nequation=R(KDP,ZDR)\n", {"R(KDP,ZDR)", "R(Z)"}},
        {"class=0\nequation=R(Z)\nclass=0\nequation=R(Z,ZDR)\n", {"R(Z)", "R(Z,ZDR)"}},
        {"class=255\nequation=R(KDP)\n", last_class},
        {"class=0\nequation=R(Z)\nequation=nonsense\n", {}},
        {"equation=nonsense\n", {}},
        {"use_zc=yes\n", {}},
        {"class=3\n", {}},
        {"class=-1\nequation=R(Z)\n", {}},
        {"class=abc\nequation=R(Z)\n", {}},
        {"class=256\nequation=R(Z)\n", {}},
        {"class=99999999999999999999\nequation=R(Z)\n", {}},
    };
    for (const auto& c : cases) {
        QpePtr q = config(std::string("[S]\n") + c.text);
        if (c.types.empty()) {
            EXPECT_EQ(q, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(q, nullptr) << c.text;
        const std::vector<std::string>& expected = c.types;
        // The count includes empty slots, so class=2 with a single equation gives 3.
        ASSERT_EQ(q->rain_type_count, expected.size()) << c.text;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // An empty slot is recognised by its null rate function, which is what "" maps to
            // here.
            const qpe_rate_fn want = expected[i] == "R(Z)"         ? qpe_rate_z
                                     : expected[i] == "R(KDP)"     ? qpe_rate_kdp
                                     : expected[i] == "R(Z,ZDR)"   ? qpe_rate_z_zdr
                                     : expected[i] == "R(KDP,ZDR)" ? qpe_rate_kdp_zdr
                                                                   : nullptr;
            EXPECT_EQ(q->rain_types[i].rate, want) << c.text << " type " << i;
        }
    }
}

TEST_F(QpeConfig, EmptyAndMissingRainTypesRateZero) {
    QpePtr q = config("[S]\nclass=2\nequation=R(Z)\nA=2\nB=0.5\n");
    ASSERT_NE(q, nullptr);
    // Type 0 exists but has no equation, whereas type 3 below lies past the last of the three
    // slots; both rate 0 without an error.
    EXPECT_EQ(qpe_rain_rate(q.get(), 0, 100, 1, 1), 0);
    EXPECT_EQ(qpe_rain_rate(q.get(), 3, 100, 1, 1), 0);
    // 2 * 100^0.5 = 20, which shows that the filled slot still works.
    EXPECT_FLOAT_EQ(qpe_rain_rate(q.get(), 2, 100, 1, 1), 20);
}

TEST_F(QpeConfig, Switches) {
    struct switch_case {
        const char* text;
        // Expected accessor results; use_zc and use_t are never both 1.
        unsigned zc, t, zdrc, zr;
        const char* classifier;
    };
    // Turning on use_zc or use_t turns the other off, so the later "yes" wins, but turning one off
    // leaves the other as it was. The values yes, y, Y and 1 switch on; "true" does not. A
    // repeated classifier line replaces the name before it.
    const switch_case cases[] = {
        {"", 0, 0, 0, 0, nullptr},
        {"use_zc=yes\nuse_t=yes\n", 0, 1, 0, 0, nullptr},
        {"use_t=Y\nuse_zc=1\n", 1, 0, 0, 0, nullptr},
        {"use_zc=yes\nuse_t=no\n", 1, 0, 0, 0, nullptr},
        {"use_zc=y\nuse_zc=no\n", 0, 0, 0, 0, nullptr},
        {"use_zdrc=1\nallow_zr_change=yes\n", 0, 0, 1, 1, nullptr},
        {"use_zdrc=true\nallow_zr_change=0\n", 0, 0, 0, 0, nullptr},
        {"classifier=CLASS_X\nclassifier=CLASS_NSSL2005\n", 0, 0, 0, 0, "CLASS_NSSL2005"},
    };
    for (const auto& c : cases) {
        // The equation is added because a section without one gives no configuration.
        QpePtr q = config(std::string("[S]\n") + c.text + "equation=R(Z)\n");
        ASSERT_NE(q, nullptr) << c.text;
        EXPECT_EQ(qpe_use_zc(q.get()), c.zc) << c.text;
        EXPECT_EQ(qpe_use_t(q.get()), c.t) << c.text;
        EXPECT_EQ(qpe_use_zdrc(q.get()), c.zdrc) << c.text;
        EXPECT_EQ(qpe_allow_zr_change(q.get()), c.zr) << c.text;
        if (c.classifier)
            EXPECT_STREQ(qpe_classifier_name(q.get()), c.classifier) << c.text;
        else
            EXPECT_EQ(qpe_classifier_name(q.get()), nullptr) << c.text;
    }
}

TEST(QpeEquations, RatesAgainstHandComputedValues) {
    // A 2, B 0.5, a 2, b 3, c 2: A x^B = 20 for x = 100.
    const qpe_equation eq{nullptr, nullptr, nullptr, {2, 0.5f, 2, 3, 2}};
    struct rate_case {
        qpe_rate_fn fn;
        float z, kdp, zdr, rate, exponent;
    };
    // With ZDR above 1 the divisor is a (ZDR - 1)^c' + c in spirit of the table's numbers: for ZDR
    // 3 it is 3 * 2^2 + 2 = 14. At ZDR 1 or below it is just 2, so 0.5 rates the same as 1. The
    // last column is the exponent reported back: 2 when the ZDR term applies, otherwise B, which
    // also holds when the main input is 0.
    const rate_case cases[] = {
        {qpe_rate_z, 100, kNaN, kNaN, 20, 0.5f},
        {qpe_rate_z, 0, 4, 2, 0, 0.5f},
        {qpe_rate_kdp, kNaN, 4, kNaN, 4, 0.5f},
        {qpe_rate_kdp, 100, 0, 2, 0, 0.5f},
        {qpe_rate_z_zdr, 100, kNaN, 1.0f, 10, 0.5f},   // ZDR 0 dB: A Z^B / a
        {qpe_rate_z_zdr, 100, kNaN, 0.5f, 10, 0.5f},
        {qpe_rate_z_zdr, 100, kNaN, 3.0f, 20.0f / 14, 2},  // / (3 * 2^2 + 2)
        {qpe_rate_z_zdr, 0, kNaN, 3.0f, 0, 0.5f},
        {qpe_rate_kdp_zdr, kNaN, 100, 1.0f, 10, 0.5f},
        {qpe_rate_kdp_zdr, kNaN, 100, 2.0f, 4, 2},  // / (3 * 1 + 2)
        {qpe_rate_kdp_zdr, kNaN, 0, 2.0f, 0, 0.5f},
    };
    for (const auto& c : cases) {
        // No case expects -99, so an equation that fails to write the exponent is caught.
        float exponent = -99;
        EXPECT_NEAR(c.fn(&eq, c.z, c.kdp, c.zdr, &exponent), c.rate, 1e-5) << c.z << " " << c.kdp << " " << c.zdr;
        EXPECT_EQ(exponent, c.exponent) << c.z << " " << c.kdp << " " << c.zdr;
        // The exponent is optional: a null pointer must be accepted and leave the rate unchanged.
        EXPECT_NEAR(c.fn(&eq, c.z, c.kdp, c.zdr, nullptr), c.rate, 1e-5);
    }
    EXPECT_TRUE(std::isnan(qpe_rate_z(&eq, kNaN, 1, 1, nullptr))) << "no reflectivity is not 0 dBZ";
}

TEST_F(QpeConfig, RequiredInputs) {
    QpePtr q = config("[S]\nequation=R(Z)\nequation=R(KDP,ZDR)\n");
    ASSERT_NE(q, nullptr);
    // The 7 marks the class input, so that any write to it shows up.
    std::uint32_t in[QPE_INPUTS] = {0, 0, 0, 7};
    // Two elements are too few for Z, KDP and ZDR: the call returns 1 and in[0] stays 0.
    EXPECT_EQ(qpe_required_inputs(q.get(), in, 2), 1);
    EXPECT_EQ(in[0], 0u);
    EXPECT_EQ(qpe_required_inputs(q.get(), in, 3), 0);
    // The flags are the union over both rain types: Z from R(Z), KDP and ZDR from R(KDP,ZDR).
    EXPECT_EQ(in[QPE_IN_Z], 1u);
    EXPECT_EQ(in[QPE_IN_KDP], 1u);
    EXPECT_EQ(in[QPE_IN_ZDR], 1u);
    EXPECT_EQ(in[QPE_IN_CLASS], 7u) << "left alone";

    QpePtr k = config("[S]\nequation=R(KDP)\n");
    std::uint32_t only[QPE_INPUTS] = {};
    EXPECT_EQ(qpe_required_inputs(k.get(), only, QPE_INPUTS), 0);
    EXPECT_EQ(only[QPE_IN_Z] + only[QPE_IN_ZDR], 0u);
    EXPECT_EQ(only[QPE_IN_KDP], 1u);
}

TEST_F(QpeConfig, ClassifiersAndTheirSection) {
    // R1 is written with blanks and an exponent to test the number reading, and the unknown key X
    // must do no harm.
    IniPtr ini = parse("[CLASS_NSSL2005]\nR0=1\nR1 = 2e2\nX=5\n[OTHER]\nA=100\n");
    ClassifierPtr none(qpe_classifier_new(ini.get(), "CLASS_NONE"));
    ClassifierPtr read(qpe_classifier_new(ini.get(), "CLASS_NSSL2005"));
    IniPtr empty(ini_new());
    // A missing section is no error; the built-in thresholds apply.
    ClassifierPtr defaults(qpe_classifier_new(empty.get(), "CLASS_NSSL2005"));
    ASSERT_TRUE(none && read && defaults);
    // Classifier names are case-sensitive, and, as the next check shows, a section of that name
    // does not make it a classifier.
    EXPECT_EQ(qpe_classifier_new(ini.get(), "CLASS_nssl2005"), nullptr);
    EXPECT_EQ(qpe_classifier_new(ini.get(), "OTHER"), nullptr);

    std::uint32_t in[QPE_INPUTS] = {};
    qpe_classifier_inputs(none.get(), in);
    EXPECT_EQ(in[0] + in[1] + in[2] + in[3], 0u);
    qpe_classifier_inputs(defaults.get(), in);
    EXPECT_EQ(in[QPE_IN_Z], 1u);
    EXPECT_EQ(in[1] + in[2] + in[3], 0u);

    // r = 0.017 Z^0.714: 30 dBZ 2.36, 45 dBZ 27.8, 55 dBZ 144 mm/h.
    const float z30 = 1e3f, z45 = std::pow(10.0f, 4.5f), z55 = std::pow(10.0f, 5.5f);
    // CLASS_NONE gives 0 however strong the echo.
    EXPECT_EQ(qpe_classify(none.get(), z55, 1, 1, 9), 0u);
    // The three rates fall below, between and above the default thresholds, giving classes 0, 1
    // and 2.
    EXPECT_EQ(qpe_classify(defaults.get(), z30, 0, 0, 0), 0u);
    EXPECT_EQ(qpe_classify(defaults.get(), z45, 0, 0, 0), 1u);
    EXPECT_EQ(qpe_classify(defaults.get(), z55, 0, 0, 0), 2u);
    // 2.36 mm/h now exceeds R0, and 144 mm/h in the next check stays below R1 = 200, so both land
    // in class 1.
    EXPECT_EQ(qpe_classify(read.get(), z30, 0, 0, 0), 1u) << "R0 1 from the section";
    EXPECT_EQ(qpe_classify(read.get(), z55, 0, 0, 0), 1u) << "R1 200 from the section";
}

TEST_F(QpeConfig, BuiltInSections) {
    IniPtr empty(ini_new());
    EXPECT_EQ(qpe_add_defaults(empty.get()), 1);
    EXPECT_EQ(empty->count, 10u);
    EXPECT_EQ(qpe_add_defaults(empty.get()), 0) << "added once";
    QpePtr z(dp_qpe_init(empty.get(), "R(Z)"));
    QpePtr k(dp_qpe_init(empty.get(), "R(KDP)"));
    ASSERT_TRUE(z && k);
    double a = 0, b = 0;
    EXPECT_EQ(qpe_get_zr(z.get(), &a, &b), 0);
    // The built-in pair is Azr 200 and Bzr 1.6 already converted: (1/200)^0.625.
    EXPECT_NEAR(a, 0.036463, 1e-7);
    EXPECT_NEAR(b, 0.625, 1e-7);
    EXPECT_STREQ(qpe_classifier_name(z.get()), "CLASS_NONE");
    ASSERT_EQ(k->rain_type_count, 1u);
    EXPECT_EQ(k->rain_types[0].rate, qpe_rate_kdp);
    EXPECT_NEAR(k->rain_types[0].params[QPE_A], 33.33, 1e-5);
    EXPECT_NEAR(k->rain_types[0].params[QPE_B], 0.8695, 1e-6);
    EXPECT_EQ(qpe_get_zr(k.get(), &a, &b), 1);

    // A section R(KDP) of the user's own is enough to hold the defaults back, but R(Z,ZDR) is not.
    IniPtr kdp_only = parse("[R(KDP)]\nequation=R(KDP)\n");
    EXPECT_EQ(qpe_add_defaults(kdp_only.get()), 0);
    IniPtr zzdr_only = parse("[R(Z,ZDR)]\nequation=R(Z,ZDR)\n");
    EXPECT_EQ(qpe_add_defaults(zzdr_only.get()), 1);
}

TEST_F(QpeConfig, GetAndSetZr) {
    // Start values that show whether a refused read leaves the outputs alone.
    double a = -1, b = -1;
    QpePtr two = config("[S]\nallow_zr_change=yes\nequation=R(Z)\nA=1\nB=1\nequation=R(KDP)\nA=5\nB=6\n");
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(qpe_get_zr(two.get(), &a, &b), 1) << "two rain types";
    EXPECT_EQ(a, -1);
    // Setting works where reading was refused: it needs allow_zr_change and an R(Z) type, not a
    // single rain type. The numbers go in as A and B directly, without the Azr/Bzr conversion.
    EXPECT_EQ(qpe_set_zr(two.get(), 300, 1.4), 0);
    EXPECT_FLOAT_EQ(two->rain_types[0].params[QPE_A], 300);
    EXPECT_FLOAT_EQ(two->rain_types[0].params[QPE_B], 1.4f);
    EXPECT_FLOAT_EQ(two->rain_types[1].params[QPE_A], 5) << "R(KDP) keeps its own";

    QpePtr locked = config("[S]\nequation=R(Z,ZDR)\nA=1\nB=2\n");
    // Without allow_zr_change the call is refused and the old 1 and 2 remain, which the reading
    // below confirms.
    EXPECT_EQ(qpe_set_zr(locked.get(), 300, 1.4), 1);
    EXPECT_EQ(qpe_get_zr(locked.get(), &a, &b), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);

    QpePtr kdp = config("[S]\nallow_zr_change=1\nequation=R(KDP,ZDR)\n");
    EXPECT_EQ(qpe_set_zr(kdp.get(), 300, 1.4), 1) << "no R(Z) type";
}

TEST_F(QpeConfig, NumbersUnderACommaDecimalLocale) {
    nalo_test::CommaLocale comma;
    if (!comma.ok()) GTEST_SKIP() << "no comma locale (localedef)";
    IniPtr ini = parse("[S]\nequation=R(Z)\nA=0.036463\nB=0.625\n[CLASS_NSSL2005]\nR0=0.5\n");
    QpePtr q(dp_qpe_init(ini.get(), "S"));
    ASSERT_NE(q, nullptr);
    // Number parsing that followed the comma locale would stop at the point and read 0.
    EXPECT_NEAR(q->rain_types[0].params[QPE_A], 0.036463, 1e-7);
    EXPECT_NEAR(q->rain_types[0].params[QPE_B], 0.625, 1e-7);
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), nalo_test::CommaLocale::name()) << "restored";
    ClassifierPtr c(qpe_classifier_new(ini.get(), "CLASS_NSSL2005"));
    ASSERT_NE(c, nullptr);
    // r(20 dBZ) = 0.017 * 100^0.714 = 0.45: class 0 with R0 0.5, 1 with R0 read as 0.
    EXPECT_EQ(qpe_classify(c.get(), 100, 0, 0, 0), 0u);
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), nalo_test::CommaLocale::name());

    ini_c_locale(ini.get());  // the caller's own switch outlasts the reading
    // The caller has already switched to "C", so dp_qpe_init must not switch back on its way out;
    // only the caller's own ini_restore_locale does.
    QpePtr again(dp_qpe_init(ini.get(), "S"));
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    ini_restore_locale(ini.get());
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), nalo_test::CommaLocale::name());
}

}  // namespace
