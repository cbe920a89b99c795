// Typed access to the keys of a product's property trees.
//
// Values are texts; they convert in the classic locale whatever the
// process's locale, so a product reads the same everywhere. A text converts
// only when the whole of it (blanks around it aside) is a value of the
// type; a minus sign never converts to an unsigned value (the stream would
// wrap it). "Optional" reads answer none for an absent or unconvertible
// key; "required" reads raise the property tree's path error when the key
// is absent and its data error when it does not convert.
#pragma once

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <type_traits>

namespace zhk::nalo {

using PropertyTree = boost::property_tree::ptree;

template <class T>
struct ClassicTranslator {
    using internal_type = std::string;
    using external_type = T;

    boost::optional<T> get_value(const std::string& text) const {
        if constexpr (std::is_same_v<T, std::string>) {
            return text;
        } else {
            if constexpr (std::is_unsigned_v<T>)
                if (text.find('-') != std::string::npos) return boost::none;
            std::istringstream in(text);
            in.imbue(std::locale::classic());
            T value{};
            if constexpr (sizeof(T) == 1) {
                // Byte-sized integers read as numbers, not characters.
                long wide = 0;
                in >> wide;
                if (wide < std::numeric_limits<T>::min() || wide > std::numeric_limits<T>::max()) return boost::none;
                value = static_cast<T>(wide);
            } else {
                in >> value;
            }
            if (in.fail()) return boost::none;
            in >> std::ws;
            if (!in.eof()) return boost::none;
            return value;
        }
    }
    boost::optional<std::string> put_value(const T& value) const {
        if constexpr (std::is_same_v<T, std::string>) {
            return value;
        } else {
            std::ostringstream out;
            out.imbue(std::locale::classic());
            if constexpr (std::is_floating_point_v<T>) out.precision(std::numeric_limits<T>::max_digits10);
            if constexpr (sizeof(T) == 1)
                out << static_cast<int>(value);
            else
                out << value;
            return out.str();
        }
    }
};

template <class T>
boost::optional<T> optionalKey(const PropertyTree& tree, const std::string& path) {
    const auto child = tree.get_child_optional(path);
    if (!child) return boost::none;
    return ClassicTranslator<T>().get_value(child->data());
}

template <class T>
T requiredKey(const PropertyTree& tree, const std::string& path) {
    return tree.get<T>(path, ClassicTranslator<T>());
}

template <class T>
void putKey(PropertyTree& tree, const std::string& path, const T& value) {
    tree.put(path, value, ClassicTranslator<T>());
}

inline void putKey(PropertyTree& tree, const std::string& path, const char* value) {
    tree.put(path, std::string(value), ClassicTranslator<std::string>());
}

}  // namespace zhk::nalo
