// INI text of a product's extension sections: a two-level property tree
// (root keys, then sections of keys) as lines of "key=value" and "[name]".
//
// No quoting or escapes: keys and values are taken as they stand, so the
// writer refuses any tree whose text would read back different. Every
// failure is the property tree's ini_parser_error with no file name and the
// line number (0 for the writer).
#pragma once

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <iosfwd>

namespace zhk::nalo::inix_parser {

using boost::property_tree::ini_parser::ini_parser_error;

// Parses the whole stream; only on success the tree's contents are replaced.
void read_ini(std::istream& in, boost::property_tree::ptree& tree);
// Writes the tree; flags must be 0.
void write_ini(std::ostream& out, const boost::property_tree::ptree& tree, int flags = 0);
// Fails when two children of the tree have the same key.
void check_dupes(const boost::property_tree::ptree& tree);

}  // namespace zhk::nalo::inix_parser
