// The QPE configuration: one section of "qpe.conf" (products/ini_config.h)
// turned into the switches that choose the input moments, a rain classifier
// name and one rain-rate equation per rain class; the four equations, the
// two classifiers and the built-in sections.
//
// Plain C-style interface over heap records owned by the caller. The last
// Azr and Bzr read are remembered for the life of the process, one pair for
// "R(Z)" and one for "R(Z,ZDR)", so the two keys may come in either order
// (and a later section may give only one of them). One thread.
#pragma once

#include <cstdint>

#include "products/ini_config.h"

struct qpe_equation;

// Rate from linear Z, KDP (deg/km) and linear ZDR; *exponent (when not
// null) gets the exponent of the branch taken.
using qpe_rate_fn = float (*)(const qpe_equation* eq, float z, float kdp, float zdr, float* exponent);
// Raises the flags of the inputs the equation needs (qpe_inputs).
using qpe_inputs_fn = void (*)(std::uint32_t* inputs);
// Takes one key of the section; keys it does not know are ignored.
using qpe_parse_fn = void (*)(qpe_equation* eq, const char* key, const char* value);

// The inputs record of qpe_required_inputs: one u32 flag per input.
enum qpe_input : int { QPE_IN_Z = 0, QPE_IN_KDP = 1, QPE_IN_ZDR = 2, QPE_IN_CLASS = 3, QPE_INPUTS = 4 };

enum qpe_param : int { QPE_A = 0, QPE_B = 1, QPE_LA = 2, QPE_LB = 3, QPE_LC = 4 };  // A, B, a, b, c

// One rain type; an empty one has no functions.
struct qpe_equation {
    qpe_rate_fn rate;
    qpe_inputs_fn inputs;
    qpe_parse_fn parse;
    float params[5];  // A, B, a, b, c
};

struct qpe_config {
    std::uint32_t use_zc;
    std::uint32_t use_t;
    std::uint32_t use_zdrc;
    std::uint32_t allow_zr_change;
    char* classifier;  // owned, or null
    std::uint32_t rain_type_count;
    qpe_equation* rain_types;  // indexed by rain class
};

struct qpe_classifier;

// The configuration of section, its numbers read under LC_NUMERIC "C"; null
// when the section gives no valid configuration or memory is short.
qpe_config* dp_qpe_init(ini_config* config, const char* section);
void qpe_free(qpe_config* qpe);

const char* qpe_classifier_name(const qpe_config* qpe);
std::uint32_t qpe_use_zc(const qpe_config* qpe);
std::uint32_t qpe_use_t(const qpe_config* qpe);
std::uint32_t qpe_use_zdrc(const qpe_config* qpe);
std::uint32_t qpe_allow_zr_change(const qpe_config* qpe);

// 1 when n < 3; else raises the flags of every input the rain types need
// and gives 0.
int qpe_required_inputs(const qpe_config* qpe, std::uint32_t* inputs, int n);
// New A and B for every "R(Z)" and "R(Z,ZDR)" rain type: 0 when at least
// one took them, 1 when changes are not allowed or there is none.
int qpe_set_zr(qpe_config* qpe, double a, double b);
// 0 with A and B when the configuration is exactly one "R(Z)" or
// "R(Z,ZDR)" rain type; else 1.
int qpe_get_zr(const qpe_config* qpe, double* a, double* b);
// The rate of rain type rain_class; 0 for a class beyond the types or an
// empty type.
float qpe_rain_rate(const qpe_config* qpe, std::uint32_t rain_class, float z, float kdp, float zdr);

// The built-in "R(Z)" and "R(KDP)" sections, appended when config has an
// entry of neither section. 1 when they were added, 0 when not needed,
// -1 when memory is short.
int qpe_add_defaults(ini_config* config);

// "CLASS_NONE" or "CLASS_NSSL2005" (its parameters from the section of
// that name); null for any other name or when memory is short.
qpe_classifier* qpe_classifier_new(ini_config* config, const char* name);
void qpe_classifier_free(qpe_classifier* classifier);
void qpe_classifier_inputs(const qpe_classifier* classifier, std::uint32_t* inputs);
std::uint32_t qpe_classify(const qpe_classifier* classifier, float z, float kdp, float zdr,
                           std::uint32_t class_code);

// The equations, for callers that compare a rain type's function.
float qpe_rate_z(const qpe_equation* eq, float z, float kdp, float zdr, float* exponent);
float qpe_rate_kdp(const qpe_equation* eq, float z, float kdp, float zdr, float* exponent);
float qpe_rate_z_zdr(const qpe_equation* eq, float z, float kdp, float zdr, float* exponent);
float qpe_rate_kdp_zdr(const qpe_equation* eq, float z, float kdp, float zdr, float* exponent);
