// SPDX-License-Identifier: BSD-2-Clause-Patent
// Failure injection for the simulated services, and the poisoned pointer that
// a failed service leaves in its out-parameter.
#include <Simulator/FirmwareSimulator.h>

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

namespace fwsim {

namespace {
// Large enough that any field of any table the modules use lies inside.
constexpr UINTN kPoisonSize = UINTN(1) << 20;
} // namespace

VOID *PoisonedPointer() {
  // Mapped once for the life of the process and never given back, so that
  // no later allocation can land there.
  static VOID *const Region = [] {
    VOID *Mapped = mmap(nullptr, kPoisonSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (Mapped == MAP_FAILED) {
      std::perror("the simulator's poisoned region");
      std::abort();
    }
    return Mapped;
  }();
  return Region;
}

void InjectedFailure::Once(UINT64 Nth, EFI_STATUS Status) {
  FailAt = Nth == 0 ? 0 : Count + Nth;
  Onwards = false;
  FailStatus = Status;
}

void InjectedFailure::From(UINT64 Nth, EFI_STATUS Status) {
  Once(Nth, Status);
  Onwards = true;
}

bool InjectedFailure::Fails(EFI_STATUS &Status) {
  ++Count;
  if (FailAt == 0 || Count < FailAt || (Count > FailAt && !Onwards)) {
    return false;
  }
  if (!Onwards) {
    FailAt = 0;
  }
  Status = FailStatus;
  return true;
}

} // namespace fwsim
