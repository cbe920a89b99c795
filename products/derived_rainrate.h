// Derived-data operators: each turns the raw 16-bit codes of its input
// moments at one range bin into one raw code of its output data type. A
// rain rate from reflectivity, ZDR and Kdp through the QPE configuration
// (Rainrate, products/dp_qpe.h), a hydrometeor class re-coded for display
// (HydrometeorClass), or a plain copy of the first input (DerivedData,
// Shear). make_derived_data picks one for a request.
//
// Every failure is a thrown std::invalid_argument; nothing is reported.
// An operator holds no process-wide state (the Azr/Bzr memory of the QPE
// configuration aside).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "products/dp_qpe.h"
#include "services/data_types.h"
#include "structures/task_config.h"

class DerivedData {
public:
    explicit DerivedData(std::uint32_t output_type = DB_NULL, std::vector<std::uint32_t> input_types = {});
    virtual ~DerivedData();
    DerivedData(const DerivedData&) = delete;
    DerivedData& operator=(const DerivedData&) = delete;

    // True when the operator computes its output rather than copying.
    virtual bool transforms() const;
    // values[0..count) are the raw codes, one per input type in order.
    // The base gives the first value unchanged (0 when there is none).
    virtual std::uint16_t operator()(const std::uint16_t* values, std::size_t count) const;

    std::uint32_t outputType() const { return output_type_; }
    const std::vector<std::uint32_t>& inputTypes() const { return input_types_; }
    // With a list of the same, non-zero length: each input type is replaced
    // by the available type at its position when both are of one moment
    // family. Gives the length of the available list.
    std::size_t adaptInputTypes(const std::vector<std::uint32_t>& available);
    // Moment family of a data type; 0 (no family) also for types outside
    // the table.
    static std::uint32_t family(std::uint32_t type);

protected:
    std::uint32_t output_type_;
    std::vector<std::uint32_t> input_types_;
};

class Shear : public DerivedData {
public:
    explicit Shear(std::uint32_t input_type);

private:
    std::uint32_t spare_ = 0;
};

class Rainrate : public DerivedData {
public:
    // file "" reads NALO_CONFIG followed directly by "qpe.conf".
    Rainrate(const std::string& algorithm, const std::string& file, float wavelength_m);
    ~Rainrate() override;

    bool transforms() const override;
    // A code of data type 13 ("R"); 0 when the rate is not finite.
    std::uint16_t operator()(const std::uint16_t* values, std::size_t count) const override;

    const std::string& algorithm() const { return algorithm_; }
    // The sections of the file in order (CLASS_ sections left out).
    const std::vector<std::string>& algorithmNames() const { return names_; }
    float wavelength() const { return wavelength_; }
    bool allowZRChange() const;
    int setZR(double a, double b);
    bool getZR(double* a, double* b) const;

private:
    std::string algorithm_;
    std::vector<std::string> names_;
    float wavelength_;  // m
    qpe_config* qpe_ = nullptr;
    qpe_classifier* classifier_ = nullptr;
    convert_params params_{};  // depends on the wavelength alone, so made once
};

class HydrometeorClass : public DerivedData {
public:
    HydrometeorClass(const hclass_field* list, std::size_t size, std::uint32_t output_type,
                     std::uint32_t input_type, std::uint32_t display_mode);

    bool transforms() const override;
    std::uint16_t operator()(const std::uint16_t* values, std::size_t count) const override;
    // Finds the sub-fields the display mode needs and takes the class codes.
    void setClassList();

    std::uint32_t displayMode() const { return display_mode_; }
    const std::uint8_t* classCodes() const { return codes_; }

private:
    std::uint32_t display_mode_;
    std::uint8_t codes_[HCLASS_FIELDS];
    hclass_bitlist list_{};
    int indices_[2] = {0, 0};
};

// What an operator is asked for; no record of the suite carries it, so it
// is the factory's own.
struct derived_request {
    std::uint32_t output_type;
    std::uint32_t input_type;
    std::uint32_t parameter;  // display mode of a hydrometeor class
    char algorithm[12];       // QPE section name; NUL-terminated only when shorter
};

// The task gives the hydrometeor class sub-fields (task_dsp_info's six
// conversions) and the wavelength (task_misc_info +0, 1/100 cm).
std::unique_ptr<DerivedData> make_derived_data(const derived_request& request, const task_configuration& task);
