// Loading "SIGNALS.DAT" into the shared rule table, and matching a message
// against the table.
//
// A rule file is all or nothing: the rules are parsed into a private copy
// and published only when the whole file is good, so a bad file leaves no
// rule in force. A line or command that does not fit its field is refused
// with its line number: cutting it would silently make a different rule or
// run a different command. The table is read without a lock by every
// process's sink, which copies what it needs and bounds every text it reads
// from the segment.
#include "shared_state/signal_rules.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "services/files.h"
#include "services/strings.h"
#include "shared_state/share_map.h"

namespace {

// Longest piece of a token or directory that an error text repeats.
constexpr int k_quoted_max = 64;
constexpr int k_directory_max = 100;

struct keyword_value {
    const char* word;
    std::int32_t value;
};
constexpr keyword_value k_types[] = {{"normal", MESSAGE_TYPE_NORMAL},
                                     {"info", MESSAGE_TYPE_INFO},
                                     {"speak", MESSAGE_TYPE_SPEAK},
                                     {"ignore", MESSAGE_TYPE_IGNORE}};
constexpr keyword_value k_faults[] = {
    {"none", RULE_FAULT_NONE}, {"warning", RULE_FAULT_WARNING}, {"critical", RULE_FAULT_CRITICAL}};

enum class keyword { text, exec, stdinexec, process, facility, msgnum, settype, setfault, clrfault };
struct keyword_def {
    const char* word;
    keyword kind;
};
// The colon belongs to each word, and no word here is the start of another, so parse_token can
// stop at the first prefix match whatever the order of the table.
constexpr keyword_def k_keywords[] = {
    {"text:", keyword::text},         {"exec:", keyword::exec},         {"stdinexec:", keyword::stdinexec},
    {"process:", keyword::process},   {"facility:", keyword::facility}, {"msgnum:", keyword::msgnum},
    {"settype:", keyword::settype},   {"setfault:", keyword::setfault}, {"clrfault:", keyword::clrfault},
};

// The integer fields start at RULE_ANY, not zero, because 0 is a value that a line can give, such
// as facility:0. The zeroed rest means any text, any process and no command.
signal_rule blank_rule() {
    signal_rule r{};
    r.facility = r.msgnum = r.new_type = r.set_fault = r.clear_fault = RULE_ANY;
    return r;
}

// Comparing raw bytes works because signal_rule has no padding: its fields add up to 160 + 32 + 5
// * 4 + 120 + 4 = 336, the asserted size.
bool same_rule(const signal_rule& a, const signal_rule& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void lower_copy(char* out, const char* in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(in[i])));
    out[n] = '\0';
}

bool lookup(const keyword_value* table, std::size_t n, const char* word, std::int32_t* out) {
    for (std::size_t i = 0; i < n; ++i)
        if (strcasecmp(table[i].word, word) == 0) {
            *out = table[i].value;
            return true;
        }
    return false;
}

// Takes the text only if strtol consumed all of it, so "12x" and an empty value are refused. A
// sign is accepted, and -1 gives RULE_ANY, the same as leaving the field out.
bool whole_decimal(const char* text, std::int32_t* out) {
    if (!*text) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno || *end || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<std::int32_t>(v);
    return true;
}

// A quoted value: the opening quote directly after the colon, a non-empty
// rest that ends in a quote. The rest lies in the token, which is modified.
const char* unquote(char* value) {
    if (value[0] != '"') return nullptr;
    char* rest = value + 1;
    const std::size_t n = std::strlen(rest);
    // The value "" leaves a rest of one quote and so gives an empty string, which is accepted; an
    // opening quote alone leaves n at 0 and is refused.
    if (n == 0 || rest[n - 1] != '"') return nullptr;
    rest[n - 1] = '\0';
    return rest;
}

bool all_blank(const char* s) {
    for (; *s; ++s)
        if (*s != ' ' && *s != '\t') return false;
    return true;
}

class rule_parser {
public:
    rule_parser(char* error, std::size_t size) : error_(error), size_(size) {}

    // One line without its newline; false with the error text on a fault.
    bool parse_line(int number, char* line, signal_rule* rule) {
        *rule = blank_rule();
        int offset = 0;
        while (char* token = next_token(line, &offset)) {
            // A # starts a comment only at the head of a token; one inside a token is part of its
            // value. Tokens before the comment have already filled the rule.
            if (token[0] == '#') break;
            if (!parse_token(number, token, rule)) return false;
        }
        return true;
    }

    // Returns false in every case, so a caller can report and leave in one statement. With size 0
    // nothing is written.
    template <class... A>
    bool fail(const char* format, const A&... values) {
        if (size_ > 0) std::snprintf(error_, size_, format, values...);
        return false;
    }

private:
    bool parse_token(int number, char* token, signal_rule* rule) {
        const keyword_def* def = nullptr;
        for (const auto& k : k_keywords)
            if (strncasecmp(token, k.word, std::strlen(k.word)) == 0) {
                def = &k;
                break;
            }
        if (!def) return fail("Line %d Syntax '%.*s'", number, k_quoted_max, token);
        char* value = token + std::strlen(def->word);
        switch (def->kind) {
        case keyword::text: {
            const char* pattern = unquote(value);
            if (!pattern || std::strlen(pattern) >= SIGNAL_RULE_TEXT)
                return fail("Line %d bad TEXT '%.*s'", number, k_quoted_max, value);
            lower_copy(rule->text, pattern, std::strlen(pattern));
            return true;
        }
        case keyword::exec:
        case keyword::stdinexec: {
            const char* command = unquote(value);
            if (!command || std::strlen(command) >= SIGNAL_RULE_COMMAND)
                return fail("Line %d bad EXEC '%.*s'", number, k_quoted_max, value);
            std::memset(rule->command, 0, sizeof rule->command);
            // A blank command becomes exactly one space, the mark that makes apply_signal_rules
            // drop the command of an earlier match.
            std::strcpy(rule->command, all_blank(command) ? " " : command);
            // Both flags are set from the last command keyword, so a parsed rule never has the two
            // at once.
            rule->exec = def->kind == keyword::exec;
            rule->stdinexec = def->kind == keyword::stdinexec;
            return true;
        }
        case keyword::process: {
            // The name is taken without quotes and cut to 31 characters; an empty value leaves the
            // rule open to any process.
            const std::size_t n = std::min(std::strlen(value), SIGNAL_RULE_PROCESS - 1);
            lower_copy(rule->process, value, n);
            return true;
        }
        case keyword::facility:
            return whole_decimal(value, &rule->facility) ||
                   fail("Line %d bad FACILITY '%.*s'", number, k_quoted_max, value);
        case keyword::msgnum:
            return whole_decimal(value, &rule->msgnum) ||
                   fail("Line %d bad MSGNUM '%.*s'", number, k_quoted_max, value);
        case keyword::settype:
            return lookup(k_types, std::size(k_types), value, &rule->new_type) ||
                   fail("Line %d bad TYPE '%.*s'", number, k_quoted_max, value);
        case keyword::setfault:
            return lookup(k_faults, std::size(k_faults), value, &rule->set_fault) ||
                   fail("Line %d bad SETFAULT '%.*s'", number, k_quoted_max, value);
        case keyword::clrfault:
            return lookup(k_faults, std::size(k_faults), value, &rule->clear_fault) ||
                   fail("Line %d bad CLRFAULT '%.*s'", number, k_quoted_max, value);
        }
        return false;
    }

    char* error_;
    std::size_t size_;
};

// Parses the open file into rules; false with the error text.
bool parse_file(std::FILE* f, rule_parser& parser, signal_rule_table& out) {
    // A whole line, its newline and the NUL: anything longer fills the
    // buffer without a newline.
    char line[SIGNALS_LINE_MAX + 2];
    const signal_rule blank = blank_rule();
    for (int number = 1; std::fgets(line, sizeof line, f); ++number) {
        std::size_t n = std::strlen(line);
        // With 159 characters and a newline, n is 160 and drops to 159. With 160 characters fgets
        // stops before the newline, n is 160 without one, and the line is refused. A last line
        // without a newline passes if it has up to 159.
        if (n > 0 && line[n - 1] == '\n')
            line[--n] = '\0';
        else if (n > SIGNALS_LINE_MAX)
            return parser.fail("Line %d longer than %d characters", number, static_cast<int>(SIGNALS_LINE_MAX));
        signal_rule rule;
        if (!parser.parse_line(number, line, &rule)) return false;
        // Empty lines and comment lines come out blank and take no place in the table, though they
        // count in the line numbers.
        if (same_rule(rule, blank)) continue;
        if (out.count >= SIGNAL_RULES_MAX)
            return parser.fail("Line %d Can't have more than %d rules", number, SIGNAL_RULES_MAX);
        out.rules[out.count++] = rule;
    }
    return true;
}

// A text field of the shared table, bounded to its width.
void bounded_copy(char* out, const char* field, std::size_t width) {
    std::size_t n = 0;
    while (n < width - 1 && field[n] != '\0') ++n;
    std::memcpy(out, field, n);
    out[n] = '\0';
}

// The release store pairs with the acquire loads in signal_rule_count and apply_signal_rules: a
// reader that sees this count also sees the rules written before it.
void publish_count(signal_rule_table* table, std::uint32_t count) {
    std::atomic_ref<std::uint32_t>(table->count).store(count, std::memory_order_release);
}

}  // namespace

signal_rule_table* shared_signal_rules() {
    return share_is_mapped() ? reinterpret_cast<signal_rule_table*>(share_signal_rules()) : nullptr;
}

std::uint32_t signal_rule_count() {
    const signal_rule_table* t = shared_signal_rules();
    if (!t) return 0;
    const std::uint32_t n = std::atomic_ref<const std::uint32_t>(t->count).load(std::memory_order_acquire);
    // The count comes from shared memory, so it is capped at 25 to keep a loop over the rules
    // inside the array.
    return n > SIGNAL_RULES_MAX ? SIGNAL_RULES_MAX : n;
}

status_code load_signal_rules(char* error, std::size_t size) {
    if (error && size > 0) error[0] = '\0';
    signal_rule_table* table = shared_signal_rules();
    if (!table) return SHARE_NOT_FOUND;
    // Withdrawn before anything below can fail, so a missing variable, a missing file or a bad
    // line all end with no rule in force.
    publish_count(table, 0);
    rule_parser parser(error, error ? size : 0);

    const char* dir = std::getenv("NALO_CONFIG");
    if (!dir) {
        parser.fail("No translation for NALO_CONFIG");
        return SIGNALS_ERROR;
    }
    // The two parts are joined without a separator, so NALO_CONFIG has to end in one: "cfg/" gives
    // "cfg/SIGNALS.DAT", but "cfg" gives "cfgSIGNALS.DAT".
    const std::string path = std::string(dir) + "SIGNALS.DAT";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
        if (errno == ENOENT) return SIGNALS_MISSING;
        parser.fail("Could not open in %.*s", k_directory_max, dir);
        return SIGNALS_ERROR;
    }
    // Parsed whole before anything is published.
    signal_rule_table parsed{};
    bool good = parse_file(f, parser, parsed);
    // fgets returns null both at the end and on a read error, so without this check a partly read
    // file would pass as a whole one. It must come before fclose.
    if (good && std::ferror(f)) good = parser.fail("Could not read in %.*s", k_directory_max, dir);
    std::fclose(f);
    if (!good) return SIGNALS_ERROR;
    // The rules go in while the count is still 0, and the count follows last; the other order
    // would offer readers old or half-copied rules.
    std::memcpy(table->rules, parsed.rules, sizeof parsed.rules);
    publish_count(table, parsed.count);
    return SIGNALS_LOADED;
}

// Each field of the outcome is overridden on its own: if one match sets the type and a later one
// only a fault, both stand. text must not be null, nor process when a rule names one.
void apply_signal_rules(const signal_rule_table& table, status_code status, const char* text,
                        const char* process, std::int32_t type, rule_outcome* out) {
    *out = rule_outcome{type, RULE_ANY, RULE_ANY, {}, false};
    char lower[SIGNAL_RULE_TEXT];
    lower_copy(lower, text, std::min(std::strlen(text), SIGNAL_RULE_TEXT - 1));

    std::uint32_t n = std::atomic_ref<const std::uint32_t>(table.count).load(std::memory_order_acquire);
    if (n > SIGNAL_RULES_MAX) n = SIGNAL_RULES_MAX;
    // For status 0xD7002B the facility is 0xD7, or 215, and the number 0x2B, or 43, so a line with
    // facility:215 msgnum:43 matches it.
    const auto facility = static_cast<std::int32_t>(status >> 16);
    const auto number = static_cast<std::int32_t>(status & 0x7FF);
    for (std::uint32_t i = 0; i < n; ++i) {
        const signal_rule& r = table.rules[i];
        if (r.facility != RULE_ANY && r.facility != facility) continue;
        if (r.msgnum != RULE_ANY && r.msgnum != number) continue;
        char pattern[SIGNAL_RULE_TEXT];
        bounded_copy(pattern, r.text, sizeof pattern);
        if (pattern[0] && !wildcard_match(pattern, lower)) continue;
        char name[SIGNAL_RULE_PROCESS];
        bounded_copy(name, r.process, sizeof name);
        if (name[0] && strcasecmp(name, process) != 0) continue;

        if (r.new_type != RULE_ANY) out->type = r.new_type;
        if (r.set_fault != RULE_ANY) out->set_fault = r.set_fault;
        if (r.clear_fault != RULE_ANY) out->clear_fault = r.clear_fault;
        if (r.exec || r.stdinexec) {
            char command[SIGNAL_RULE_COMMAND];
            bounded_copy(command, r.command, sizeof command);
            // Cancelling drops only the command; types and faults set by earlier matches remain,
            // and a later match can set a command again.
            if (std::strcmp(command, " ") == 0) {
                out->command[0] = '\0';
                out->command_reads_text = false;
            } else {
                std::memcpy(out->command, command, sizeof command);
                out->command_reads_text = !r.exec;
            }
        }
    }
}
