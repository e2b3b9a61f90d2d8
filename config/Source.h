// One configured flow source: the exporter's address or host name, the port to listen on, the
// transport and protocol family, a description and the enabled flag; stored as one "Source"
// section with its own check value.
#pragma once

#include <cstdint>
#include <string>

#include "config/ConfigTypes.h"
#include "config/IniSection.h"

namespace tallowmere {

class TSource {
  public:
    static constexpr std::size_t MaxSrcChars = 200;
    static constexpr std::size_t MaxDescriptionChars = 100;

    TSource() = default;

    const std::string& Src() const { return FSrc; }
    // Trims and keeps the first 200 characters; Modified only on a real change.
    void SetSrc(const std::string& Value);
    // The address to use: Src itself when it is an IPv4 or IPv6 text, otherwise the first address
    // the resolver gives for it (empty when none). Resolved again on every call.
    std::string IP() const;
    bool IsSrcIPv6() const;

    std::uint16_t Port() const { return FPort; }
    void SetPort(std::uint16_t Value);
    TIPProtocol IPProtocol() const { return FProto; }
    void SetIPProtocol(TIPProtocol Value);
    const std::string& Description() const { return FDescription; }
    // Trims and keeps the first 100 characters; Modified only on a real change.
    void SetDescription(const std::string& Value);
    TProtocol Protocol() const { return FProtocol; }
    void SetProtocol(TProtocol Value);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);

    // Whether another source of the running collector has the same address: then the source's
    // streams, files and log lines name its port too. Set by the collector on its own copies;
    // never stored.
    bool SharesAddress() const { return FSharesAddress; }
    void SetSharesAddress(bool Value) { FSharesAddress = Value; }

    bool Modified() const { return FModified; }
    void ClearModifiedFlag() { FModified = false; }
    // The message of the last Load; empty when its check matched.
    const std::string& ErrorMsg() const { return FErrorMsg; }
    std::uint32_t CheckSum() const;
    bool ChecksumOk() const { return FChecksumOk; }

    // Reads the section (adding missing keys to it) and compares its "Check"; returns ChecksumOk.
    bool Load(TIniSection& Ini);
    // Writes every key and a fresh "Check"; always true.
    bool Save(TIniSection& Ini);

  private:
    std::string FSrc;
    std::uint16_t FPort = 0;
    TIPProtocol FProto = ippUDP;
    std::string FDescription;
    TProtocol FProtocol = fpNetFlow;
    bool FEnabled = true;
    bool FSharesAddress = false;
    bool FModified = false;
    std::string FErrorMsg;
    bool FChecksumOk = true;
};

}  // namespace tallowmere
