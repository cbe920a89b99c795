// INI text of extension sections: the reader's grammar and messages as a
// table of texts, and every refusal of the writer.
#include "products/inix_parser.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

using boost::property_tree::ptree;
using namespace zhk::nalo::inix_parser;

namespace {

// Prints at most two levels: an entry without children becomes "key=value;" and one with children
// becomes "[key]" followed by its keys. For ptree, empty() asks about children, not about the
// value, so a key with an empty value still prints as "k=;". Order is kept as stored, which lets
// the tests check it with one string comparison.
std::string dump(const ptree& t) {
    std::string s;
    for (const auto& [k, v] : t) {
        if (v.empty()) {
            s += k + "=" + v.data() + ";";
        } else {
            s += "[" + k + "]";
            for (const auto& [k2, v2] : v) s += k2 + "=" + v2.data() + ";";
        }
    }
    return s;
}

TEST(InixParserTest, ReadsTheGrammar) {
    struct Case {
        const char* text;
        const char* tree;
    };
    // Only the first '=' splits a line, so "a=x=y;z#w" yields the value "x=y;z#w"; ';' and '#'
    // open a comment only as the first visible character. Blanks around keys, values and section
    // names go away, and so does the carriage return.
    const Case cases[] = {
        {"", ""},
        {"a=1\n", "a=1;"},
        {"a=1", "a=1;"},  // last line without newline
        {"  a  =  1  \r\n", "a=1;"},
        {"\t; comment\n  # also\na=x=y;z#w\n", "a=x=y;z#w;"},
        {"k=\n", "k=;"},
        {"name=n\n[data]\nsize=4\n", "name=n;[data]size=4;"},
        {"[ data ] trailing\nsize=4\n", "[data]size=4;"},
        {"[empty]\n[data]\nsize=4\n", "[data]size=4;"},  // a section without keys is dropped
        {"[data]\nsize=4\n[last]\n", "[data]size=4;"},
        {"[x]\n[x]\nk=v\n", "[x]k=v;"},  // the first [x] was dropped before the second
        {"\n\n   \n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::istringstream in(c.text);
        ptree t;
        read_ini(in, t);
        EXPECT_EQ(dump(t), c.tree);
    }
}

TEST(InixParserTest, ReadErrorsCarryMessageAndLine) {
    struct Case {
        const char* text;
        const char* message;
        unsigned long line;
    };
    const Case cases[] = {
        {"=v\n", "key expected", 1},
        {"a=1\n  = v\n", "key expected", 2},
        {"a=1\n\nnothing here\n", "'=' character not found in line", 3},
        {"[data\n", "unmatched '['", 1},
        {"[a]\nk=1\n[a]\n", "duplicate section name", 3},
        {"data=1\n[data]\n", "duplicate section name", 2},
        {"[s]\nk=1\nk=2\n", "duplicate key name", 3},
        {"k=1\n; c\nk=2\n", "duplicate key name", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::istringstream in(c.text);
        ptree t;
        // A key placed beforehand shows whether a failed read leaves the caller's tree alone, even
        // when the error comes after lines that parsed, as in "a=1\n  = v\n".
        t.put("kept", "yes");
        try {
            read_ini(in, t);
            // Without this, a text that parses by mistake would pass the case silently, since the
            // checks sit in the catch block.
            ADD_FAILURE() << "no error";
        } catch (const ini_parser_error& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.line(), c.line);
            EXPECT_EQ(e.filename(), "");
        }
        EXPECT_EQ(t.get<std::string>("kept"), "yes");  // untouched on failure
    }
}

TEST(InixParserTest, WritesRootKeysFirst) {
    ptree t;
    // The section is created before the root key on purpose. Written in tree order, "name=n" would
    // follow "[data]" and be read back as data.name, so root keys have to come out first.
    t.put("data.size", "4");
    t.put("name", "n");
    t.put("data.bits", "16");
    std::ostringstream out;
    write_ini(out, t);
    EXPECT_EQ(out.str(), "name=n\n[data]\nsize=4\nbits=16\n");
    std::istringstream in(out.str());
    ptree back;
    read_ini(in, back);
    EXPECT_EQ(dump(back), "name=n;[data]size=4;bits=16;");
}

TEST(InixParserTest, WriteRefusals) {
    struct Case {
        const char* what;
        ptree tree;
        const char* message;
    };
    // Builds a tree inside the table's initializer: the passed function fills an empty tree, which
    // is then returned by value, so each case owns its own.
    auto with = [](auto fn) {
        ptree t;
        fn(t);
        return t;
    };
    // put() splits its path at dots and replaces an existing key, so duplicates need add(), and
    // odd key names go in through push_back, which takes the key literally. The NUL case gives a
    // length of 3, since the string would otherwise end after "a". A value such as "a\nb=c" must
    // be refused because it would read back as two keys.
    const Case cases[] = {
        {"data on root", with([](ptree& t) { t.data() = "x"; }), "ptree has data on root"},
        {"too deep", with([](ptree& t) { t.put("a.b.c", "1"); }), "ptree is too deep"},
        {"mixed", with([](ptree& t) { t.put("a", "v"); t.put("a.b", "1"); }), "mixed data and children"},
        {"duplicate root", with([](ptree& t) { t.add("k", "1"); t.add("k", "2"); }), "duplicate key"},
        {"duplicate in section", with([](ptree& t) { t.add("s.k", "1"); t.add("s.k", "2"); }), "duplicate key"},
        {"newline in value", with([](ptree& t) { t.put("k", "a\nb=c"); }), "value cannot be written as INI text"},
        {"NUL in value", with([](ptree& t) { t.put("k", std::string("a\0b", 3)); }), "value cannot be written as INI text"},
        {"blank value end", with([](ptree& t) { t.put("k", "v "); }), "value cannot be written as INI text"},
        {"= in key", with([](ptree& t) { t.push_back({"a=b", ptree("v")}); }), "key cannot be written as INI text"},
        {"[ key", with([](ptree& t) { t.push_back({"[a", ptree("v")}); }), "key cannot be written as INI text"},
        {"; key", with([](ptree& t) { t.push_back({";a", ptree("v")}); }), "key cannot be written as INI text"},
        {"# key", with([](ptree& t) { t.push_back({"#a", ptree("v")}); }), "key cannot be written as INI text"},
        {"blank key", with([](ptree& t) { t.push_back({" a", ptree("v")}); }), "key cannot be written as INI text"},
        {"empty key", with([](ptree& t) { t.push_back({"", ptree("v")}); }), "key cannot be written as INI text"},
        {"newline in key", with([](ptree& t) { t.push_back({"a\nb", ptree("v")}); }), "key cannot be written as INI text"},
        {"] in section", with([](ptree& t) { ptree s; s.put("k", "v"); t.push_back({"a]b", s}); }),
         "section name cannot be written as INI text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream out;
        try {
            write_ini(out, c.tree);
            ADD_FAILURE() << "written: " << out.str();
        } catch (const ini_parser_error& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.line(), 0u);
        }
    }
    // A non-zero third argument is refused even though an empty tree has nothing else to object
    // to.
    EXPECT_THROW(write_ini(std::cout, ptree(), 1), ini_parser_error);
    EXPECT_NO_THROW(check_dupes(ptree()));
}

}  // namespace
