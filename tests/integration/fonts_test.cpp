// The server's start-up loads the fonts through a scratch screen: a missing
// font 0 or a missing NALO_INIT is reported into the log and the server
// runs on.
#include <sys/stat.h>

#include <string>

#include "tests/integration/harness.h"
#include "tests/support/text_helpers.h"

namespace nalo_it {
namespace {

// A small BDF font with a single glyph, for character code 48, the digit zero.
const char kFont[] =
    "STARTFONT 2.1\nFONTBOUNDINGBOX 8 10 0 -2\nSTARTPROPERTIES 1\nPOINT_SIZE 10\nENDPROPERTIES\n"
    "STARTCHAR zero\nENCODING 48\nDWIDTH 9 0\nBBX 8 10 0 -2\nBITMAP\n3C\n42\n42\n3C\nENDCHAR\nENDFONT\n";

class ServerFonts : public ServerTest {
protected:
    // Changes to env_ must come before this call, since both programs get their environment when
    // spawned. The slot line must carry the server's own pid, which shows that it kept running
    // after the report.
    void running_with_report(const std::string& text) {
        start_suite();
        if (HasFatalFailure()) return;
        start_server();
        if (HasFatalFailure()) return;
        ASSERT_EQ(suite({"show-slot", "8"}), 0);
        EXPECT_EQ(read_file(dir_ + "/suite_cmd.out"), "1 2 " + std::to_string(server_.pid) + "\n");
        const std::string log = read_file(dir_ + "/NALO_ERROR.LOG");
        EXPECT_NE(log.find(text), std::string::npos) << log;
        EXPECT_EQ(stop_server(), 1);
    }
};

TEST_F(ServerFonts, WithoutFontZero) {
    ASSERT_EQ(mkdir((dir_ + "/fonts").c_str(), 0770), 0);
    nalo_test::write_whole(dir_ + "/fonts/font1.bdf", kFont);
    // The width of 99 stands on the file's second line, which is the line the syntax error must
    // name.
    nalo_test::write_whole(dir_ + "/fonts/font2.bdf", "STARTFONT 2.1\nFONTBOUNDINGBOX 99 10 0 0\n");
    env_["NALO_INIT"] = dir_ + "/fonts/";
    running_with_report("Require Font file #0 missing from config directory");
    EXPECT_NE(read_file(dir_ + "/NALO_ERROR.LOG").find("Font file syntax error on line 2"), std::string::npos);
}

TEST_F(ServerFonts, WithoutTheInitDirectory) {
    // spawn() adds env_ to the inherited environment, so the test process itself must not have
    // NALO_INIT set either.
    env_.erase("NALO_INIT");
    running_with_report("Environment variable 'NALO_INIT' not defined");
}

}  // namespace
}  // namespace nalo_it
