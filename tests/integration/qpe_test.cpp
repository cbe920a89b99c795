// "QPE" end to end: the server reads the site's "qpe.conf" from NALO_CONFIG
// once, on the first "QPE" packet, and answers every LIST with the names of
// its sections (or "Error" when they gave no operator, reported once).
#include <stdlib.h>

#include <string>

#include "tests/integration/harness.h"
#include "tests/support/text_helpers.h"

namespace nalo_it {
namespace {

const char kGood[] =
    "# site rain rates\n"
    "[R(Z)]\nclassifier = CLASS_NSSL2005\nequation = R(Z)\nAzr = 200\nBzr = 1.6\n"
    "[CLASS_NSSL2005]\nR0 = 5\n"
    "[R(KDP)]\nequation = R(KDP)\nA = 33.33\nB = 0.8695\n"
    "[R(Z,ZDR)]\nequation = R(Z,ZDR)\nA = 0.0067\nB = 0.927\na = 1\nb = 0\nc = 0\n";

// Its only section is R(KDP): the operator, built for R(Z), can't be made.
const char kBroken[] = "[R(KDP)]\nequation = R(KDP)\n";

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class Qpe : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (HasFatalFailure()) return;
        env_["NALO_CONFIG"] = dir_ + "/";
    }
    void start(const char* conf) {
        nalo_test::write_whole(dir_ + "/qpe.conf", conf);
        start_suite();
        if (HasFatalFailure()) return;
        start_server();
    }
    std::string payload(const std::string& prefix, int n) {
        return read_file(dir_ + "/" + prefix + "." + std::to_string(n));
    }
    std::string log() { return read_file(dir_ + "/NALO_ERROR.LOG"); }
};

TEST_F(Qpe, ListAnswersTheSectionNames) {
    start(kGood);
    if (HasFatalFailure()) return;
    const std::string out = client({"-r", "QPE LIST", "-o", dir_ + "/list", "QPE LIST", "QPE LIST"});
    // "R(Z) R(KDP) R(Z,ZDR)" and its NUL: 21 bytes, 24 with the padding.
    const std::string names("R(Z) R(KDP) R(Z,ZDR)\0\0\0\0", 24);
    EXPECT_NE(out.find("ANSWER 1 \"QPE LIST 9.00.0\" SIZE 24\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ANSWER 2 \"QPE LIST 9.00.0\" SIZE 24\n"), std::string::npos) << out;
    EXPECT_EQ(count_of(out, "ANSWER "), 2u) << out;
    EXPECT_EQ(payload("list", 1), names);
    EXPECT_EQ(payload("list", 2), names);
    EXPECT_EQ(count_of(log(), "QPE"), 0u) << log();
}

TEST_F(Qpe, BuiltOnceOnTheFirstPacketWhateverItAsks) {
    start(kGood);
    if (HasFatalFailure()) return;
    std::string out = client({"-r", "QPE", "QPE FETCH", "QPE"});
    EXPECT_EQ(count_of(out, "ANSWER "), 0u) << "no answer to an unknown or missing sub-command: " << out;
    // The file changes after the build: the answer still comes from the first.
    nalo_test::write_whole(dir_ + "/qpe.conf", kBroken);
    out = client({"-r", "QPE", "-o", dir_ + "/later", "QPE LIST"});
    EXPECT_NE(out.find("ANSWER 1 \"QPE 9.00.0\" SIZE 24\n"), std::string::npos) << out;
    EXPECT_EQ(payload("later", 1), std::string("R(Z) R(KDP) R(Z,ZDR)\0\0\0\0", 24));
}

TEST_F(Qpe, BrokenFileAnswersErrorAndIsReportedOnce) {
    start(kBroken);
    if (HasFatalFailure()) return;
    std::string out = client({"-r", "QPE", "-o", dir_ + "/bad", "QPE HELLO", "QPE LIST", "QPE LIST"});
    const std::string error("Error\0\0\0", 8);
    EXPECT_NE(out.find("ANSWER 1 \"QPE 9.00.0\" SIZE 8\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ANSWER 2 \"QPE 9.00.0\" SIZE 8\n"), std::string::npos) << out;
    EXPECT_EQ(count_of(out, "ANSWER "), 2u) << out;
    EXPECT_EQ(payload("bad", 1), error);
    EXPECT_EQ(payload("bad", 2), error);
    // A good file now is not read again.
    nalo_test::write_whole(dir_ + "/qpe.conf", kGood);
    out = client({"-r", "QPE", "-o", dir_ + "/again", "QPE LIST"});
    EXPECT_EQ(payload("again", 1), error) << out;
    EXPECT_EQ(count_of(log(), "Unknown QPE algorithm:R(Z)"), 1u) << log();
}

TEST_F(Qpe, WithoutNaloConfigEveryListIsError) {
    if (getenv("NALO_CONFIG")) GTEST_SKIP() << "the server would inherit NALO_CONFIG";
    env_.erase("NALO_CONFIG");
    start(kGood);
    if (HasFatalFailure()) return;
    const std::string out = client({"-r", "QPE", "-o", dir_ + "/none", "QPE LIST", "QPE LIST"});
    EXPECT_EQ(count_of(out, "SIZE 8\n"), 2u) << out;
    EXPECT_EQ(payload("none", 2), std::string("Error\0\0\0", 8));
    EXPECT_EQ(count_of(log(), "Environment variable NALO_CONFIG is not defined"), 1u) << log();
}

}  // namespace
}  // namespace nalo_it
