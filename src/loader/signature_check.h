#pragma once
// The signature step of a load. With a trust store the loader verifies the
// file with its own code, through a handle of its own that stays open until
// the kernel's mapping returned, and then confirms that the mapped image
// holds exactly the verified bytes; without one the host checks the file
// (service 2065).

#include "loader/kernel_image.h"
#include "verify/image_reader.h"
#include "verify/verify_image.h"

namespace kz {

class SignatureCheck {
 public:
  SignatureCheck() = default;
  ~SignatureCheck();  // closes the verification handle
  SignatureCheck(const SignatureCheck&) = delete;
  SignatureCheck& operator=(const SignatureCheck&) = delete;

  // Whether the file may be mapped.
  [[nodiscard]] bool accept(const wchar* path);
  // After the mapping: whether `image` holds the bytes that were verified.
  // Always true after the host's check, which leaves nothing to compare.
  [[nodiscard]] bool confirm_mapping(const KernelImage& image);

 private:
  HostFileReader* reader_ = nullptr;  // the verified file, while it is open
  VerifiedImage verified_;
};

}  // namespace kz
