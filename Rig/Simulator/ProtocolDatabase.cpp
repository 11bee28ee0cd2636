// SPDX-License-Identifier: BSD-2-Clause-Patent
// The protocol database: handles, each with its protocol interfaces in the
// order they were installed. A handle exists while it carries a protocol.
#include <Simulator/FirmwareSimulator.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace fwsim {

namespace {
constexpr UINT32 kSimulatedOpenAttributes =
    EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL | EFI_OPEN_PROTOCOL_GET_PROTOCOL | EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
}

ProtocolDatabase::~ProtocolDatabase() = default;

ProtocolDatabase::HandleRecord *ProtocolDatabase::Record(EFI_HANDLE Handle) const {
  for (const auto &Record : Handles) {
    if (Record.get() == Handle) {
      return Record.get();
    }
  }
  return nullptr;
}

ProtocolDatabase::Entry *ProtocolDatabase::Find(HandleRecord *Record, const EFI_GUID &Protocol) const {
  for (Entry &Item : Record->Protocols) {
    if (SameGuid(Item.Guid, Protocol)) {
      return &Item;
    }
  }
  return nullptr;
}

bool ProtocolDatabase::IsHandle(EFI_HANDLE Handle) const {
  return Record(Handle) != nullptr;
}

std::vector<EFI_HANDLE> ProtocolDatabase::AllHandles() const {
  std::vector<EFI_HANDLE> Result;
  for (const auto &Record : Handles) {
    Result.push_back(Record.get());
  }
  return Result;
}

std::vector<EFI_HANDLE> ProtocolDatabase::HandlesWith(const EFI_GUID &Protocol) const {
  std::vector<std::pair<UINT64, EFI_HANDLE>> Found;
  for (const auto &Record : Handles) {
    if (const Entry *Item = Find(Record.get(), Protocol)) {
      Found.emplace_back(Item->Sequence, Record.get());
    }
  }
  std::sort(Found.begin(), Found.end());
  std::vector<EFI_HANDLE> Result;
  for (const auto &[Sequence, Handle] : Found) {
    Result.push_back(Handle);
  }
  return Result;
}

VOID *ProtocolDatabase::InterfaceOn(EFI_HANDLE Handle, const EFI_GUID &Protocol) const {
  HandleRecord *Found = Record(Handle);
  if (Found == nullptr) {
    return nullptr;
  }
  const Entry *Item = Find(Found, Protocol);
  return Item == nullptr ? nullptr : Item->Interface;
}

std::vector<EFI_GUID> ProtocolDatabase::ProtocolsOn(EFI_HANDLE Handle) const {
  std::vector<EFI_GUID> Result;
  if (HandleRecord *Found = Record(Handle)) {
    for (const Entry &Item : Found->Protocols) {
      Result.push_back(Item.Guid);
    }
  }
  return Result;
}

EFI_STATUS ProtocolDatabase::Install(EFI_HANDLE *Handle, const EFI_GUID &Protocol, VOID *Interface) {
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HandleRecord *Target = nullptr;
  if (*Handle != nullptr) {
    Target = Record(*Handle);
    if (Target == nullptr || Find(Target, Protocol) != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  } else {
    Handles.push_back(std::make_unique<HandleRecord>(HandleRecord{NextId++, {}}));
    Target = Handles.back().get();
    *Handle = Target;
  }
  Target->Protocols.push_back(Entry{Protocol, Interface, NextSequence++, {}});
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::Uninstall(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface) {
  HandleRecord *Target = Record(Handle);
  if (Target == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Entry *Item = Find(Target, Protocol);
  if (Item == nullptr || Item->Interface != Interface) {
    return EFI_NOT_FOUND;
  }
  Target->Protocols.erase(Target->Protocols.begin() + (Item - Target->Protocols.data()));
  if (Target->Protocols.empty()) {
    RemoveHandle(Handle);
  }
  return EFI_SUCCESS;
}

void ProtocolDatabase::RemoveHandle(EFI_HANDLE Handle) {
  for (auto It = Handles.begin(); It != Handles.end(); ++It) {
    if (It->get() == Handle) {
      (*It)->Protocols.clear();
      Retired.push_back(std::move(*It));
      Handles.erase(It);
      return;
    }
  }
}

EFI_STATUS ProtocolDatabase::InstallService(EFI_HANDLE *Handle, const EFI_GUID *Protocol, EFI_INTERFACE_TYPE Type,
                                            VOID *Interface) {
  if (Handle == nullptr || Protocol == nullptr || Type != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  if (*Handle != nullptr && Record(*Handle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Injected;
  if (InstallFailure.Fails(Injected)) {
    return Injected;
  }
  return Install(Handle, *Protocol, Interface);
}

EFI_STATUS ProtocolDatabase::InstallMultipleService(EFI_HANDLE *Handle, const ProtocolPairs &Pairs) {
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Original = *Handle;
  std::vector<std::pair<EFI_GUID, VOID *>> Done;
  EFI_STATUS Status = EFI_SUCCESS;
  for (const auto &[Protocol, Interface] : Pairs) {
    Status = InstallService(Handle, Protocol, EFI_NATIVE_INTERFACE, Interface);
    if (EFI_ERROR(Status)) {
      break;
    }
    Done.emplace_back(*Protocol, Interface);
  }
  if (EFI_ERROR(Status)) {
    // Nothing of a failed call stays installed; a handle it created goes
    // with its last protocol.
    for (auto It = Done.rbegin(); It != Done.rend(); ++It) {
      Uninstall(*Handle, It->first, It->second);
    }
    *Handle = Original;
  }
  return Status;
}

EFI_STATUS ProtocolDatabase::UninstallMultipleService(EFI_HANDLE Handle, const ProtocolPairs &Pairs) {
  EFI_STATUS Injected;
  bool Fails = UninstallFailure.Fails(Injected);
  HandleRecord *Target = Record(Handle);
  if (Target == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // All or nothing: every pair must be there before any is removed.
  for (const auto &[Guid, Interface] : Pairs) {
    const Entry *Item = Find(Target, *Guid);
    if (Item == nullptr || Item->Interface != Interface) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (Fails) {
    return Injected;
  }
  for (const auto &[Guid, Interface] : Pairs) {
    Uninstall(Handle, *Guid, Interface);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::HandleProtocolService(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  return OpenProtocolService(Handle, Protocol, Interface, nullptr, nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

EFI_STATUS ProtocolDatabase::OpenProtocolService(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                                                 EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes) {
  EFI_STATUS Status;
  if (!OpenFailure.Fails(Status)) {
    Status = OpenProtocolChecked(Handle, Protocol, Interface, Agent, Controller, Attributes);
  }
  // To test for a protocol the caller passes no interface to fill in.
  if (EFI_ERROR(Status) && Interface != nullptr && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    *Interface = PoisonedPointer();
  }
  return Status;
}

EFI_STATUS ProtocolDatabase::OpenProtocolChecked(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                                                 EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes) {
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL && Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Attributes == 0 || (Attributes & ~kSimulatedOpenAttributes) != 0 || __builtin_popcount(Attributes) != 1) {
    ADD_FAILURE() << "OpenProtocol with attributes 0x" << std::hex << Attributes
                  << ": the simulator opens protocols by handle, to get or to test only";
    return EFI_UNSUPPORTED;
  }
  HandleRecord *Target = Record(Handle);
  if (Target == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Entry *Item = Find(Target, *Protocol);
  if (Item == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    *Interface = Item->Interface;
    Item->Openers.push_back(Opener{Agent, Controller, Attributes});
  }
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::CloseProtocolService(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE Agent,
                                                  EFI_HANDLE Controller) {
  HandleRecord *Target = Record(Handle);
  if (Target == nullptr || Protocol == nullptr || Record(Agent) == nullptr ||
      (Controller != nullptr && Record(Controller) == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  Entry *Item = Find(Target, *Protocol);
  if (Item == nullptr) {
    return EFI_NOT_FOUND;
  }
  auto It = std::find_if(Item->Openers.begin(), Item->Openers.end(),
                         [&](const Opener &Open) { return Open.Agent == Agent && Open.Controller == Controller; });
  if (It == Item->Openers.end()) {
    return EFI_NOT_FOUND;
  }
  Item->Openers.erase(It);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::LocateProtocolService(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  EFI_STATUS Status;
  if (!LocateFailure.Fails(Status)) {
    Status = LocateProtocolChecked(Protocol, Registration, Interface);
  }
  if (EFI_ERROR(Status) && Interface != nullptr) {
    *Interface = PoisonedPointer();
  }
  return Status;
}

EFI_STATUS ProtocolDatabase::LocateProtocolChecked(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  if (Protocol == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Registration != nullptr) {
    ADD_FAILURE() << "LocateProtocol with a registration key: the simulator has no protocol notifications";
    return EFI_UNSUPPORTED;
  }
  std::vector<EFI_HANDLE> Found = HandlesWith(*Protocol);
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  *Interface = InterfaceOn(Found.front(), *Protocol);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::Search(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Protocol, VOID *SearchKey,
                                    std::vector<EFI_HANDLE> &Found) {
  (void)SearchKey;
  switch (Type) {
  case ::AllHandles:
    Found = this->AllHandles();
    break;
  case ByProtocol:
    if (Protocol == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Found = HandlesWith(*Protocol);
    break;
  case ByRegisterNotify:
    ADD_FAILURE() << "handle search by registration: the simulator has no protocol notifications";
    return EFI_UNSUPPORTED;
  default:
    return EFI_INVALID_PARAMETER;
  }
  return Found.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

} // namespace fwsim
