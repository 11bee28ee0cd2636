// SPDX-License-Identifier: BSD-2-Clause-Patent
// Stubs for the firmware services that no test expects: each one fails the
// running test with the service's name and returns EFI_UNSUPPORTED. Each stub
// has the exact type of its slot, so callers reach it without a cast.
#pragma once
#include <Base.h>

#include <gtest/gtest.h>

#include <cstddef>

namespace fwsim::detail {

template <std::size_t N> struct ServiceName {
  char Text[N];
  constexpr ServiceName(const char (&Name)[N]) {
    for (std::size_t I = 0; I < N; ++I) {
      Text[I] = Name[I];
    }
  }
};

template <ServiceName Name, typename Function> struct Unexpected;

template <ServiceName Name, typename Result, typename... Arguments>
struct Unexpected<Name, Result(EFIAPI *)(Arguments...)> {
  static Result EFIAPI Call(Arguments...) {
    ADD_FAILURE() << "unexpected firmware service called: " << Name.Text;
    if constexpr (!__is_same(Result, void)) {
      return (Result)EFI_UNSUPPORTED;
    }
  }
};

// Slots kept as untyped pointers get a stub that takes nothing: under the
// UEFI calling convention the caller owns its arguments, so any call is safe.
template <ServiceName Name> struct Unexpected<Name, VOID *> {
  static EFI_STATUS EFIAPI Call() {
    ADD_FAILURE() << "unexpected firmware service called: " << Name.Text;
    return EFI_UNSUPPORTED;
  }
};

template <typename Slot, ServiceName Name> Slot UnexpectedFor() {
  if constexpr (__is_same(Slot, VOID *)) {
    return reinterpret_cast<VOID *>(&Unexpected<Name, VOID *>::Call);
  } else {
    return &Unexpected<Name, Slot>::Call;
  }
}

} // namespace fwsim::detail

// Points Table.Slot at its stub; Prefix names the table in the failure.
#define FWSIM_UNEXPECTED(Table, Slot, Prefix) \
  (Table).Slot = ::fwsim::detail::UnexpectedFor<decltype((Table).Slot), Prefix #Slot>()
