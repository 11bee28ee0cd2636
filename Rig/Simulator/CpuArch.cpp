// SPDX-License-Identifier: BSD-2-Clause-Patent
// The CPU architectural protocol: one handler per interrupt vector, and the
// dispatch of a raised vector to its handler.
#include <Simulator/FirmwareSimulator.h>

#include "UnexpectedService.h"

#include <cstring>

namespace fwsim {

namespace {
EFI_STATUS EFIAPI RegisterInterruptHandlerService(EFI_CPU_ARCH_PROTOCOL *This, EFI_EXCEPTION_TYPE InterruptType,
                                                  EFI_CPU_INTERRUPT_HANDLER InterruptHandler) {
  CpuArch &Cpu = FirmwareSimulator::Current().Cpu();
  if (This != Cpu.Protocol()) {
    ADD_FAILURE() << "RegisterInterruptHandler called with " << This << ", which is not the CPU protocol";
    return EFI_INVALID_PARAMETER;
  }
  return Cpu.RegisterService(InterruptType, InterruptHandler);
}
} // namespace

CpuArch::CpuArch() : Table{}, ScratchContext{} {
  FWSIM_UNEXPECTED(Table, FlushDataCache, "Cpu->");
  FWSIM_UNEXPECTED(Table, EnableInterrupt, "Cpu->");
  FWSIM_UNEXPECTED(Table, DisableInterrupt, "Cpu->");
  FWSIM_UNEXPECTED(Table, GetInterruptState, "Cpu->");
  FWSIM_UNEXPECTED(Table, Init, "Cpu->");
  Table.RegisterInterruptHandler = &RegisterInterruptHandlerService;
  FWSIM_UNEXPECTED(Table, GetTimerValue, "Cpu->");
  FWSIM_UNEXPECTED(Table, SetMemoryAttributes, "Cpu->");
  Table.NumberOfTimers = 0;
  Table.DmaBufferAlignment = 4;
}

EFI_STATUS CpuArch::RegisterService(EFI_EXCEPTION_TYPE Vector, EFI_CPU_INTERRUPT_HANDLER Handler) {
  EFI_STATUS Injected;
  if (RegisterFailure.Fails(Injected)) {
    return Injected;
  }
  return Register(Vector, Handler);
}

EFI_STATUS CpuArch::Register(EFI_EXCEPTION_TYPE Vector, EFI_CPU_INTERRUPT_HANDLER Handler) {
  if (Vector < 0 || Vector >= kVectors) {
    return EFI_UNSUPPORTED;
  }
  if (Handler == nullptr) {
    if (Handlers[Vector] == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Handlers[Vector] = nullptr;
    return EFI_SUCCESS;
  }
  if (Handlers[Vector] != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  Handlers[Vector] = Handler;
  return EFI_SUCCESS;
}

EFI_CPU_INTERRUPT_HANDLER CpuArch::HandlerFor(EFI_EXCEPTION_TYPE Vector) const {
  return Vector < 0 || Vector >= kVectors ? nullptr : Handlers[Vector];
}

std::vector<EFI_EXCEPTION_TYPE> CpuArch::RegisteredVectors() const {
  std::vector<EFI_EXCEPTION_TYPE> Result;
  for (EFI_EXCEPTION_TYPE Vector = 0; Vector < kVectors; ++Vector) {
    if (Handlers[Vector] != nullptr) {
      Result.push_back(Vector);
    }
  }
  return Result;
}

bool CpuArch::RaiseInterrupt(EFI_EXCEPTION_TYPE Vector, EFI_SYSTEM_CONTEXT Context) {
  EFI_CPU_INTERRUPT_HANDLER Handler = HandlerFor(Vector);
  if (Handler == nullptr) {
    ++Unhandled;
    return false;
  }
  Handler(Vector, Context);
  return true;
}

bool CpuArch::RaiseInterrupt(EFI_EXCEPTION_TYPE Vector) {
  std::memset(&ScratchContext, 0, sizeof ScratchContext);
  EFI_SYSTEM_CONTEXT Context;
  Context.SystemContextX64 = &ScratchContext;
  return RaiseInterrupt(Vector, Context);
}

} // namespace fwsim
