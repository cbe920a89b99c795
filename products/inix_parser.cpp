// Reader and writer of the extension sections' INI text (see inix_parser.h).
#include "products/inix_parser.h"

#include <istream>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>

namespace zhk::nalo::inix_parser {

namespace {

using boost::property_tree::ptree;

// The classic C locale's white space.
constexpr std::string_view BLANKS = " \t\n\v\f\r";

// The result is a view into the text behind s and lives no longer than it. A text of blanks gives
// an empty view.
std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(BLANKS);
    return s.substr(first, last - first + 1);
}

[[noreturn]] void fail(const char* message, unsigned long line) { throw ini_parser_error(message, "", line); }

// A key or section name reads back as itself only without line breaks or
// NULs, without blanks at its ends, and without a first character that
// would make its line a comment or a section (or, for a key, an '=').
bool representableName(const std::string& s, bool key) {
    if (s.empty() || trim(s).size() != s.size()) return false;
    // The length is given because the NUL in the literal would otherwise end the set before it.
    if (s.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos) return false;
    if (s[0] == ';' || s[0] == '#' || s[0] == '[') return false;
    // The reader splits at the first '=' or ']': a key "a=b" with the value "c" would come back as
    // key "a" and value "b=c". A section name may hold '=' and a key may hold ']'.
    if (key ? s.find('=') != std::string::npos : s.find(']') != std::string::npos) return false;
    return true;
}

bool representableValue(const std::string& s) {
    // A value may hold '=', ';' and '#', since the reader looks for comments at the start of a
    // line and splits at the first '='. An empty value passes too.
    if (trim(s).size() != s.size()) return false;
    return s.find_first_of(std::string_view("\n\r\0", 3)) == std::string::npos;
}

void writeKey(std::ostream& out, const std::string& key, const ptree& node) {
    if (!representableName(key, true)) fail("key cannot be written as INI text", 0);
    if (!representableValue(node.data())) fail("value cannot be written as INI text", 0);
    out << key << '=' << node.data() << '\n';
}

}  // namespace

void read_ini(std::istream& in, ptree& tree) {
    ptree result;
    ptree* section = nullptr;
    unsigned long line_no = 0;
    std::string line;
    // Sections without keys are dropped; the current one is always the
    // root's last child.
    auto drop_empty_section = [&] {
        if (section != nullptr && section->empty()) result.erase(std::prev(result.end()));
    };
    while (in.good()) {
        ++line_no;
        if (!std::getline(in, line)) {
            if (!in.eof()) fail("read error", line_no);
            break;
        }
        const std::string_view t = trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t[0] == '[') {
            // Dropping comes before the name test, so in "[a]", "[a]", "k=1" the empty first
            // section is gone and the second is no duplicate.
            drop_empty_section();
            section = nullptr;
            const auto close = t.find(']');
            if (close == std::string_view::npos) fail("unmatched '['", line_no);
            // For "[ ab ]" close is 5, the four characters from index 1 are " ab ", and the name
            // is "ab". Text after the ']' is ignored.
            const std::string name(trim(t.substr(1, close - 1)));
            // The search covers the root keys too, so a section can't share its name with one of
            // them.
            if (result.find(name) != result.not_found()) fail("duplicate section name", line_no);
            section = &result.push_back(ptree::value_type(name, ptree()))->second;
            continue;
        }
        const auto eq = t.find('=');
        if (eq == std::string_view::npos) fail("'=' character not found in line", line_no);
        // t has no blanks in front, so a key is empty exactly when '=' comes first.
        if (eq == 0) fail("key expected", line_no);
        const std::string key(trim(t.substr(0, eq)));
        const std::string value(trim(t.substr(eq + 1)));
        ptree& container = section != nullptr ? *section : result;
        if (container.find(key) != container.not_found()) fail("duplicate key name", line_no);
        // push_back takes the name as it stands, whereas put would split it at its dots into a
        // path.
        container.push_back(ptree::value_type(key, ptree(value)));
    }
    drop_empty_section();
    tree.swap(result);
}

void check_dupes(const ptree& tree) {
    if (tree.size() < 2) return;
    // Ordered iteration goes by key, so equal keys are neighbours and comparing each with the one
    // before finds them. not_found() is the end of that order.
    auto it = tree.ordered_begin();
    auto prev = it++;
    for (; it != tree.not_found(); prev = it++)
        if (prev->first == it->first) fail("duplicate key", 0);
}

void write_ini(std::ostream& out, const ptree& tree, int flags) {
    if (flags != 0) fail("write_ini flags must be 0", 0);
    if (!tree.data().empty()) fail("ptree has data on root", 0);
    check_dupes(tree);
    for (const auto& [key, child] : tree) {
        check_dupes(child);
        // Root keys go out in a pass ahead of the sections, because after a "[name]" line the
        // reader would put them into that section. A child without children counts as a root key
        // even when its value is empty.
        if (child.empty()) writeKey(out, key, child);
    }
    for (const auto& [key, child] : tree) {
        check_dupes(child);
        if (child.empty()) continue;
        if (!child.data().empty()) fail("mixed data and children", 0);
        if (!representableName(key, false)) fail("section name cannot be written as INI text", 0);
        out << '[' << key << "]\n";
        for (const auto& [k, v] : child) {
            if (!v.empty()) fail("ptree is too deep", 0);
            writeKey(out, k, v);
        }
    }
}

}  // namespace zhk::nalo::inix_parser
