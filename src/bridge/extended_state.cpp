/*
 * Pairs one successful save of the processor state with one restore in the destructor; saved_
 * links the two and keeps a repeated save() from overwriting the area.
 */
#include "bridge/extended_state.h"

namespace kz {

ExtendedStateSave::~ExtendedStateSave() {
  if (saved_) kernel().KeRestoreExtendedProcessorState(&area_);
}

[[nodiscard]] bool ExtendedStateSave::save() {
  if (saved_) return true;
  KernelRoutines& k = kernel();
  if (k.KeGetCurrentIrql() > DISPATCH_LEVEL) return false;
  saved_ = k.KeSaveExtendedProcessorState(XSTATE_MASK_LEGACY, &area_) >= 0;
  return saved_;
}

}  // namespace kz
