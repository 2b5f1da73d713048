#pragma once
// Verification statuses: the small numbers a verification run records and
// the results verify_image_signature returns. 0 is success, -1 undecided.
// A type of its own, so that a chain result or a PE reader code never passes
// for one; the numbers are the loader's and stay as they are.

#include "bridge/types.h"

namespace kz {

enum class VerifyStatus : i32 {};

constexpr VerifyStatus VERIFY_UNDECIDED{-1};
constexpr VerifyStatus VERIFY_OK{0};
constexpr VerifyStatus VERIFY_NOT_SIGNED{1};       // no signature entry could be read
constexpr VerifyStatus VERIFY_DIGEST_MISMATCH{2};  // file or content differs from what was signed
constexpr VerifyStatus VERIFY_TIME_OUTSIDE_VALIDITY{
    4};  // a proven time outside the signer's validity
constexpr VerifyStatus VERIFY_UNSUPPORTED_DIGEST{
    5};  // no hash for the digest (the run's; never the result)
constexpr VerifyStatus VERIFY_NOT_TRUSTED{6};          // no accepted chain, or an unproven time
constexpr VerifyStatus VERIFY_NO_SIGNER_CERT{7};       // no certificate matched the signer
constexpr VerifyStatus VERIFY_CERT_NOT_VALID_NOW{8};   // signer certificate not valid now
constexpr VerifyStatus VERIFY_NOT_SIGNED_DATA{9};      // the entry is no signed-data ContentInfo
constexpr VerifyStatus VERIFY_UNREADABLE{10};          // the reader has no handle or cannot seek
constexpr VerifyStatus VERIFY_TIMESTAMP_FAILED{11};    // a counter-signature or timestamp failed
constexpr VerifyStatus VERIFY_NO_MEMORY{12};           // the run's; never the result
constexpr VerifyStatus VERIFY_PUBLISHER_MISMATCH{13};  // the publisher policy was not met
constexpr VerifyStatus VERIFY_NO_SIGNER_INFO{17};      // no SignerInfo, or its signature is empty
constexpr VerifyStatus VERIFY_BAD_ARGUMENT{21};        // no reader, store or policy table
constexpr VerifyStatus VERIFY_BAD_UNSIGNED_ATTRIBUTE{25};
constexpr VerifyStatus VERIFY_EXTRA_DATA{26};  // more than the signature in or after the table
constexpr VerifyStatus VERIFY_WORK_LIMIT{31};  // more checks asked than one verification does

// The number a status stands for, where it leaves the verifier as a result.
[[nodiscard]] constexpr i32 status_number(VerifyStatus status) { return static_cast<i32>(status); }

}  // namespace kz
