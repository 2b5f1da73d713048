#pragma once
// 32-bit kernel code may touch the x87 and XMM registers only between a save
// and a restore of the thread's extended processor state, at an IRQL the
// kernel routines allow. One object guards one such stretch of code: it saves
// on request and restores on every way out of its scope.

#include "bridge/kernel_routines.h"

namespace kz {

class ExtendedStateSave {
 public:
  ExtendedStateSave() = default;
  ~ExtendedStateSave();
  ExtendedStateSave(const ExtendedStateSave&) = delete;
  ExtendedStateSave& operator=(const ExtendedStateSave&) = delete;

  // Saves the x87/SSE state (XSTATE_MASK_LEGACY). False, and nothing saved,
  // above DISPATCH_LEVEL or when the kernel routine fails or is missing: the
  // caller must then leave the registers alone.
  [[nodiscard]] bool save();
  [[nodiscard]] bool saved() const { return saved_; }

 private:
  XStateSave area_;
  bool saved_ = false;
};

}  // namespace kz
