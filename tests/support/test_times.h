#pragma once
// Instants the tests check certificates and signatures at, in seconds since
// 1970-01-01T00:00:00Z.

#include <cstdint>

namespace kz_test {

// 2022-01-01T00:00:00Z: the first second of the validity of the certificates
// of tests/x509/fixtures.
constexpr std::int64_t JAN_1_2022 = 1640995200;
// 2025-06-01T00:00:00Z: inside the validity of every test certificate.
constexpr std::int64_t JUNE_2025 = 1748736000;

}  // namespace kz_test
