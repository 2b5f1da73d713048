#pragma once
// The flag word of a chain validation and the status bits it gathers. Each
// has a type of its own, so that neither mixes with load flags, NT status
// values or the other; the bits keep their numbers.

#include "bridge/types.h"

namespace kz {

enum class ChainFlags : u32 {};
enum class ChainStatus : u32 {};

#define KZ_BIT_SET_OPERATIONS(Set)                                                  \
  constexpr Set operator|(Set a, Set b) { return Set(u32(a) | u32(b)); }            \
  constexpr Set operator&(Set a, Set b) { return Set(u32(a) & u32(b)); }            \
  constexpr Set operator~(Set a) { return Set(~u32(a)); }                           \
  inline Set& operator|=(Set& a, Set b) { return a = a | b; }                       \
  inline Set& operator&=(Set& a, Set b) { return a = a & b; }                       \
  /* Whether any bit of `bits` is set in `set`. */                                  \
  constexpr bool has_any(Set set, Set bits) { return (u32(set) & u32(bits)) != 0; } \
  constexpr bool is_empty(Set set) { return u32(set) == 0; }
KZ_BIT_SET_OPERATIONS(ChainFlags)
KZ_BIT_SET_OPERATIONS(ChainStatus)
#undef KZ_BIT_SET_OPERATIONS

// Validation flags (the caller's bits; others have no effect on a chain).
constexpr ChainFlags FLAG_STRICT_TIME{0x01};      // out of its validity fails at once
constexpr ChainFlags FLAG_BUILTIN_ROOTS{0x04};    // see builtin_only
constexpr ChainFlags FLAG_ANY_TIME_ISSUER{0x20};  // issuers taken whatever their validity
constexpr ChainFlags FLAG_STORE_SELECT{0x80};     // see builtin_only

// The flag words in use: module signatures and counter-signatures (231), and
// the chain of a timestamp token (the same without FLAG_STRICT_TIME).
constexpr ChainFlags CHAIN_FLAGS_MODULE{0xE7};
constexpr ChainFlags CHAIN_FLAGS_TIMESTAMP{0xE6};

// Status bits gathered during one verify_chain.
constexpr ChainStatus STATUS_NONE{0};
constexpr ChainStatus STATUS_TIME{0x1};       // a certificate is outside its validity
constexpr ChainStatus STATUS_SIGNATURE{0x8};  // a name-matching issuer's key did not verify
constexpr ChainStatus STATUS_WRONG_PURPOSE{
    0x10};  // the first certificate may not serve the purpose asked
constexpr ChainStatus STATUS_UNTRUSTED_ROOT{0x20};  // ended at a self-signed one outside the store
constexpr ChainStatus STATUS_CYCLE{0x80};           // the issuer found is already in the chain
constexpr ChainStatus STATUS_TOO_LONG{0x100};       // longer than CHAIN_MAX_LENGTH certificates
constexpr ChainStatus STATUS_CRITICAL_EXTENSION{0x200};  // a critical extension nothing here reads
constexpr ChainStatus STATUS_NOT_CA{0x400};              // an issuer outside the store is no CA
constexpr ChainStatus STATUS_PATH_LENGTH{0x800};  // more CAs below one than its path length allows
constexpr ChainStatus STATUS_KEY_USAGE{
    0x1000};  // an issuer's key usage does not allow signing certificates
constexpr ChainStatus STATUS_WEAK_KEY{0x2000};  // an issuer's key is too short to verify anything
constexpr ChainStatus STATUS_WORK_LIMIT{
    0x4000};                                  // the verification's signature-check budget is spent
constexpr ChainStatus STATUS_DENIED{0x8000};  // a certificate of the chain is on the deny list
constexpr ChainStatus STATUS_NO_ISSUER{0x10000};  // no issuer for the last certificate

// Store questions are asked with the built-in-only choice exactly when both
// FLAG_BUILTIN_ROOTS and FLAG_STORE_SELECT are set.
[[nodiscard]] constexpr bool builtin_only(ChainFlags flags) {
  return (flags & (FLAG_BUILTIN_ROOTS | FLAG_STORE_SELECT)) ==
         (FLAG_BUILTIN_ROOTS | FLAG_STORE_SELECT);
}

}  // namespace kz
