// The calling thread runs in the "C" locale while an ant_c_locale lives:
// antenna command texts and log lines carry numbers and times in one form
// whatever the process's locale, which is never switched.
#pragma once

#include <clocale>
#include <locale.h>

class ant_c_locale {
public:
    ant_c_locale() {
        static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        previous_ = c ? uselocale(c) : static_cast<locale_t>(nullptr);
    }
    ~ant_c_locale() {
        if (previous_) uselocale(previous_);
    }
    ant_c_locale(const ant_c_locale&) = delete;
    ant_c_locale& operator=(const ant_c_locale&) = delete;

private:
    locale_t previous_;
};
