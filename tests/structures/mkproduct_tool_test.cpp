// The product generator command: writes a product under the suite's file
// name that the converter takes, and refuses bad arguments.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "structures/vcv_product.h"
#include "tests/support/test_env.h"

namespace {

// Owns a fresh directory for the life of one test. mkdtemp fills in the X's of the local array and
// path copies the result, so nothing points at that array once the constructor ends; the
// destructor removes the tree with whatever the command wrote into it.
struct temp_dir {
    temp_dir() {
        char tmpl[] = "/tmp/nalo_mkproduct_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~temp_dir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

// Runs the command; its first output line in *out.
int run(const std::string& args, std::string* out) {
    const std::string cmd = nalo_test::build_dir() + "/tools/nalo_mkproduct " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    char line[512] = {};
    if (std::fgets(line, sizeof line, p) != nullptr && out != nullptr) {
        *out = line;
        if (!out->empty() && out->back() == '\n') out->pop_back();
    }
    const int status = pclose(p);
    // A command killed by a signal gives -1, as a failed popen does, so neither can pass for the
    // exit codes 0, 1 and 2 that the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(MkProductTool, WritesProductsTheConverterTakes) {
    temp_dir d;
    const char* cases[] = {"--type RAW --big --site ABC", "--type 12 --gen 1 --n 4", "--type PPI --x 50 --y 40"};
    for (const char* c : cases) {
        std::string path;
        ASSERT_EQ(run(std::string(c) + " " + d.path, &path), 0) << c;
        EXPECT_EQ(path.substr(0, d.path.size() + 1), d.path + "/");
        std::ifstream f(path, std::ios::binary);
        std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ASSERT_GE(b.size(), 640u) << c;
        // The buffer grows after the read, so the call gets the file's length as the data size and
        // the longer buffer as the room, with 1000 zero bytes behind the product.
        b.resize(b.size() + 1000);
        EXPECT_EQ(vcv_product(b.data(), b.size() - 1000, b.size(), nullptr, 0, 0, 0), 1u) << c;
    }
    std::string path;
    ASSERT_EQ(run("--type 1 --big --break bytes " + d.path, &path), 0);
    std::ifstream f(path, std::ios::binary);
    std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Size and room are equal here. The product made with --break bytes must be turned down with
    // this code.
    EXPECT_EQ(vcv_product(b.data(), b.size(), b.size(), nullptr, 0, 0, 0), 0xCC0018u);
}

TEST(MkProductTool, RefusesBadArguments) {
    temp_dir d;
    for (const char* bad : {"--type 41", "--gen 3", "--break nothing", "--site A/B", "--type VAD", "--bogus"})
        EXPECT_EQ(run(std::string(bad) + " " + d.path, nullptr), 2) << bad;
    EXPECT_EQ(run("--x", nullptr), 2) << "a missing value";
    EXPECT_EQ(run("--type 1", nullptr), 2) << "no directory";
    // The arguments are well formed and only the directory does not exist, which gives exit code 1
    // in place of 2.
    EXPECT_EQ(run("--type 1 /nonexistent/dir", nullptr), 1);
}

}  // namespace
