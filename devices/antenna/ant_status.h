// Antenna status getters and status text: the read side of the antenna
// segment (ant_cluster.h), the antenna's time validity, the ages of its data
// streams, the operator's one-line status text, the current angles from the
// angle history and the attitude (INU) maths of a moving platform.
//
// Words are read without locks (a value may change between two reads of one
// getter); the heartbeat table is read and written under lock 0x50003, the
// histories under their own locks through the bound call-backs. Before
// AntLibInit every getter answers zero or empty. Most getters raise the
// segment's access counter, as the other processes expect.
#pragma once

#include <cstdint>

#include "devices/antenna/ant_cluster.h"
#include "services/angles.h"
#include "services/times.h"

// ant_status_bits (reported status, status mask, critical mask).
constexpr std::uint32_t ANT_STATUS_LOCAL = 0x1;
constexpr std::uint32_t ANT_STATUS_TRLOCAL = 0x2;
constexpr std::uint32_t ANT_STATUS_LOW_AIRFLOW = 0x4;
constexpr std::uint32_t ANT_STATUS_LOW_WGP = 0x8;
constexpr std::uint32_t ANT_STATUS_INTERLOCK = 0x10;
constexpr std::uint32_t ANT_STATUS_STANDBY = 0x20;
constexpr std::uint32_t ANT_STATUS_MAG_CURRENT = 0x40;
constexpr std::uint32_t ANT_STATUS_SHUTDOWN = 0x80;
constexpr std::uint32_t ANT_STATUS_SIGFAULT = 0x100;
constexpr std::uint32_t ANT_STATUS_CALIB_AZ = 0x200;
constexpr std::uint32_t ANT_STATUS_CALIB_EL = 0x400;
constexpr std::uint32_t ANT_STATUS_ALWAYS1 = 0x800;
constexpr std::uint32_t ANT_STATUS_ALWAYS2 = 0x1000;
constexpr std::uint32_t ANT_STATUS_SERVO_POWER = 0x10000;
constexpr std::uint32_t ANT_STATUS_RADIATE = 0x20000;
constexpr std::uint32_t ANT_STATUS_TR_POWER = 0x40000;
constexpr std::uint32_t ANT_STATUS_SIGGEN = 0x800000;
constexpr std::uint32_t ANT_STATUS_SIGCW = 0x1000000;
constexpr std::uint32_t ANT_STATUS_PWBW = 0x2000000;
constexpr std::uint32_t ANT_STATUS_POLAR = 0x8000000;
// Members that may be critical.
constexpr std::uint32_t ANT_CRITICAL_BITS = 0xDC;

// Data older than this counts as dead in the status text.
constexpr std::uint32_t ANT_DEAD_AGE_MS = 5000;
constexpr std::uint32_t ANT_HEARTBEAT_AGE_MS = 60000;
constexpr int ANT_HEARTBEATS = 5;

// Kinds of AntGetUpdateAges.
constexpr std::uint32_t ANT_KIND_PACKETS = 1;
constexpr std::uint32_t ANT_KIND_ANGLES = 2;
constexpr std::uint32_t ANT_KIND_INU = 4;

std::uint32_t AntGetControls();
std::uint32_t AntGetControlMask();
std::uint32_t AntGetStatusBits();
std::uint32_t AntGetStatusMask();
std::uint32_t AntGetStatus2();
int AntHasInu();
int AntTimeValid();
std::uint32_t AntGetTimeRequest(std::uint32_t* time_word);
void AntGetRssRecord(double out[9]);
std::uint16_t AntGetReportedPolar(std::uint8_t* status_bit27);
std::uint16_t AntGetPolar();
std::uint16_t AntGetReportedPwbw();
void AntGetPwbw(std::uint16_t* mode, float* first, float* second);
std::uint32_t AntGetLinkWord1();
std::int32_t AntGetSiggenValue();
std::uint16_t AntGetLinkWord2();
float AntGetGroundHeight();
void AntGetSiggenLimits(std::int32_t* minimum, std::int32_t* maximum);
void AntGetCounters1(std::uint32_t out[4]);
void AntGetCounters2(std::uint32_t out[4]);
// min(capacity, stored length) bytes of the service's message areas; B's
// length is cleared when read. Stored lengths are clamped to 0..60.
void AntGetMessageA(char* buffer, int capacity, int* length);
void AntGetMessageB(char* buffer, int capacity, int* length);
void AntGetSiteFilter(char names[4][4], std::uint32_t* bits);
void AntGetLinkPids(std::int32_t receive[2], std::int32_t transmit[2], std::int32_t* log);
void AntGetRstMode(char* name, int capacity, std::uint32_t* index);
void AntGetReportMode(char* name, int capacity, std::uint32_t* index);
void AntGetTime(ymds_time* time, char zone[8], std::uint32_t* age_ms, std::int32_t* offset_ms,
                std::uint16_t* mode);
void AntGetAzCommand(std::uint16_t* mode, bam16* position, float* velocity);
void AntGetElCommand(std::uint16_t* mode, bam16* position, float* velocity);
void AntGetAzVelocityLimits(float* low, float* high);
// full may be null.
void AntGetElLimits(float* velocity_low, float* velocity_high, float* angle_min, float* angle_max,
                    std::uint8_t* full);
std::uint8_t AntIsShutDown();
int AntIsControllingHost();
std::int32_t AntGetScanGeometry();
void AntGetPlatformOffset(float out[3]);
const char* AntInuSourceName(std::uint32_t source);

void AntHeartbeat(std::uint32_t id);
void AntHeartbeatPurge(std::uint32_t clock);
void AntGetHeartbeats(ant_heartbeat* buffer, int n);

// Ages of the last packet, angle and attitude updates; returns the kinds
// monitored (ANT_KIND_ bits).
std::uint32_t AntGetUpdateAges(std::uint32_t* packets, std::uint32_t* angles, std::uint32_t* inu);
std::uint32_t AntGetUpdateAge();
// Fills the 16-byte text; 0 antenna not available, 1 normal, 2 dead or
// critical shutdown, 3 shutdown.
std::int32_t AntStatusText(char* text16);

void AntGetAnglesAt(bam16* azimuth, bam16* elevation, std::uint32_t clock);
void AntGetAnglesNow(bam16* azimuth, bam16* elevation);
void AntGetAnglesAtDeg(float* first, float* second, std::uint32_t clock);
void AntGetAnglesNowDeg(float* first, float* second);
void AntGetAngleErrors(std::uint16_t* azimuth, std::uint16_t* elevation);
void AntGetInuPosition(double out[3]);
void AntGetInuVelocity(float out[3]);

// Attitude matrices: 3 x 3, row-major, angles in radians.
void AntRotation(double m[9], double a, double b, double c);
void AntRotationT(double m[9], double a, double b, double c);
void AntMatVec(double out[3], const double m[9], const double v[3]);
void AntRotationDerivative(double m[9], const double v[3], const double angles[3], const double select[3]);
void AntInuLeverArm(double out[3], const double sample[12]);
double AntInuBeamComponent(const double v[3], int kind, double e1, double e2, double r, double p, double h);

// The BITE summary (0 none, 1 warning, 2 fault) and the index of the field
// that set it (ant_bite.cpp).
void AntBiteCounters(std::uint32_t* summary, std::uint32_t* field);
