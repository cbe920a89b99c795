// A numeric locale with a decimal comma, built with localedef into a
// directory of the test's own (LOCPATH), for tests that show a setting of
// the process's locale does not leak into files or get switched.
#pragma once

#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace nalo_test {

class CommaLocale {
public:
    // Builds the locale and installs it as LC_NUMERIC; ok() tells whether
    // that worked (localedef may be missing).
    CommaLocale() {
        char templ[] = "/tmp/nalo_comma_XXXXXX";
        if (!mkdtemp(templ)) return;
        dir_ = templ;
        {
            std::ofstream src(dir_ + "/comma.src");
            src << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n";
        }
        const std::string cmd =
            "localedef -c -i " + dir_ + "/comma.src -f UTF-8 " + dir_ + "/comma.UTF-8 >/dev/null 2>&1";
        (void)std::system(cmd.c_str());
        const char* old = getenv("LOCPATH");
        had_locpath_ = old != nullptr;
        if (old) old_locpath_ = old;
        setenv("LOCPATH", dir_.c_str(), 1);
        const char* previous = setlocale(LC_NUMERIC, nullptr);
        previous_ = previous ? previous : "C";
        ok_ = setlocale(LC_NUMERIC, "comma.UTF-8") != nullptr;
    }
    ~CommaLocale() {
        setlocale(LC_NUMERIC, previous_.c_str());
        if (had_locpath_)
            setenv("LOCPATH", old_locpath_.c_str(), 1);
        else
            unsetenv("LOCPATH");
        if (!dir_.empty()) {
            const std::string cleanup = "rm -rf '" + dir_ + "'";
            (void)std::system(cleanup.c_str());
        }
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool ok() const { return ok_; }
    static constexpr const char* name() { return "comma.UTF-8"; }

private:
    std::string dir_;
    std::string previous_;
    std::string old_locpath_;
    bool had_locpath_ = false;
    bool ok_ = false;
};

}  // namespace nalo_test
