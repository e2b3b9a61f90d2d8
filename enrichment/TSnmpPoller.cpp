#include "enrichment/TSnmpPoller.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstring>
#include <map>
#include <mutex>

#include "logging/TLogger.h"

namespace tallowmere {

namespace {

constexpr auto MinimumBackoff = std::chrono::seconds(10);

void InitOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // No MIB files and no configuration or state files of the library's own: the poller
        // names its objects by number and keeps nothing on disk.
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_ERRORS, 0);
        netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_WARNINGS, 0);
        netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIBDIRS, "");
        snmp_disable_log();
        netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
        init_snmp("tallowmere");
    });
}

struct TSessionClose {
    void operator()(void* s) const { snmp_sess_close(s); }
};
using TSession = std::unique_ptr<void, TSessionClose>;

bool SetAuth(snmp_session& s, const TSnmpTarget& t, std::string& error) {
    if (t.AuthProtocol.empty()) {
        s.securityLevel = SNMP_SEC_LEVEL_NOAUTH;
        return true;
    }
    const std::string proto = t.AuthProtocol;
    if (strcasecmp(proto.c_str(), "MD5") == 0) {
        s.securityAuthProto = snmp_duplicate_objid(usmHMACMD5AuthProtocol, USM_AUTH_PROTO_MD5_LEN);
        s.securityAuthProtoLen = USM_AUTH_PROTO_MD5_LEN;
    } else if (strcasecmp(proto.c_str(), "SHA") == 0) {
        s.securityAuthProto = snmp_duplicate_objid(usmHMACSHA1AuthProtocol, USM_AUTH_PROTO_SHA_LEN);
        s.securityAuthProtoLen = USM_AUTH_PROTO_SHA_LEN;
    } else {
        error = "auth protocol " + proto + " is not MD5 or SHA";
        return false;
    }
    s.securityAuthKeyLen = USM_AUTH_KU_LEN;
    if (generate_Ku(s.securityAuthProto, static_cast<u_int>(s.securityAuthProtoLen),
                    reinterpret_cast<const u_char*>(t.AuthPassword.data()), t.AuthPassword.size(),
                    s.securityAuthKey, &s.securityAuthKeyLen) != SNMPERR_SUCCESS) {
        error = "the auth password makes no key (at least 8 characters)";
        return false;
    }
    s.securityLevel = SNMP_SEC_LEVEL_AUTHNOPRIV;
    if (t.PrivProtocol.empty()) return true;
    if (strcasecmp(t.PrivProtocol.c_str(), "AES") == 0) {
        s.securityPrivProto = snmp_duplicate_objid(usmAESPrivProtocol, USM_PRIV_PROTO_AES_LEN);
        s.securityPrivProtoLen = USM_PRIV_PROTO_AES_LEN;
    } else if (strcasecmp(t.PrivProtocol.c_str(), "DES") == 0) {
        s.securityPrivProto = snmp_duplicate_objid(usmDESPrivProtocol, USM_PRIV_PROTO_DES_LEN);
        s.securityPrivProtoLen = USM_PRIV_PROTO_DES_LEN;
    } else {
        error = "priv protocol " + t.PrivProtocol + " is not AES or DES";
        return false;
    }
    s.securityPrivKeyLen = USM_PRIV_KU_LEN;
    if (generate_Ku(s.securityAuthProto, static_cast<u_int>(s.securityAuthProtoLen),
                    reinterpret_cast<const u_char*>(t.PrivPassword.data()), t.PrivPassword.size(),
                    s.securityPrivKey, &s.securityPrivKeyLen) != SNMPERR_SUCCESS) {
        error = "the priv password makes no key (at least 8 characters)";
        return false;
    }
    s.securityLevel = SNMP_SEC_LEVEL_AUTHPRIV;
    return true;
}

TSession Open(const TAddress& address, const TSnmpTarget& t, int timeoutSeconds,
              std::string& error) {
    InitOnce();
    snmp_session s;
    snmp_sess_init(&s);
    std::string peer = "udp:" + FormatAddress(address) + ":" + std::to_string(t.Port);
    if (address.IsV6) peer = "udp6:[" + FormatAddress(address) + "]:" + std::to_string(t.Port);
    s.peername = peer.data();
    s.timeout = static_cast<long>(timeoutSeconds) * 1000000L;
    s.retries = 1;
    std::string community = t.Community;
    std::string user = t.User;
    if (t.Version == 2) {
        s.version = SNMP_VERSION_2c;
        s.community = reinterpret_cast<u_char*>(community.data());
        s.community_len = community.size();
    } else {
        s.version = SNMP_VERSION_3;
        s.securityName = user.data();
        s.securityNameLen = user.size();
        if (!SetAuth(s, t, error)) return nullptr;
    }
    void* session = snmp_sess_open(&s);
    SNMP_FREE(s.securityAuthProto);
    SNMP_FREE(s.securityPrivProto);
    if (session == nullptr) error = "no SNMP session to " + peer;
    return TSession(session);
}

// Walks one table column with GETBULK; calls take(index, value) for each row.
template <class Take>
bool WalkColumn(void* session, const oid* column, std::size_t columnLength, Take take,
                std::string& error) {
    oid next[MAX_OID_LEN];
    std::memcpy(next, column, columnLength * sizeof(oid));
    std::size_t nextLength = columnLength;
    for (int round = 0; round < 10000; ++round) {
        netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GETBULK);
        pdu->non_repeaters = 0;
        pdu->max_repetitions = 32;
        snmp_add_null_var(pdu, next, nextLength);
        netsnmp_pdu* response = nullptr;
        const int status = snmp_sess_synch_response(session, pdu, &response);
        if (status != STAT_SUCCESS || response == nullptr) {
            error = status == STAT_TIMEOUT ? "no answer" : snmp_api_errstring(snmp_errno);
            if (response != nullptr) snmp_free_pdu(response);
            return false;
        }
        std::unique_ptr<netsnmp_pdu, void (*)(netsnmp_pdu*)> held(response, snmp_free_pdu);
        if (response->errstat != SNMP_ERR_NOERROR) {
            error = snmp_errstring(static_cast<int>(response->errstat));
            return false;
        }
        bool more = false;
        for (netsnmp_variable_list* v = response->variables; v != nullptr; v = v->next_variable) {
            if (v->type == SNMP_ENDOFMIBVIEW || v->type == SNMP_NOSUCHOBJECT ||
                v->type == SNMP_NOSUCHINSTANCE || v->name_length != columnLength + 1 ||
                snmp_oid_compare(v->name, columnLength, column, columnLength) != 0)
                return true;
            take(static_cast<std::uint32_t>(v->name[columnLength]), *v);
            std::memcpy(next, v->name, v->name_length * sizeof(oid));
            nextLength = v->name_length;
            more = true;
        }
        if (!more) return true;
    }
    return true;
}

std::string TextOf(const netsnmp_variable_list& v) {
    if (v.type != ASN_OCTET_STR || v.val.string == nullptr) return {};
    std::string text(reinterpret_cast<const char*>(v.val.string), v.val_len);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return text;
}

}  // namespace

bool PollInterfaces(const TAddress& address, const TSnmpTarget& target, int timeoutSeconds,
                    std::vector<TInterfaceInfo>& interfaces, std::string& error) {
    TSession session = Open(address, target, timeoutSeconds, error);
    if (!session) return false;
    static const oid ifDescr[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 2};
    static const oid ifName[] = {1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 1};
    static const oid ifHighSpeed[] = {1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 15};
    static const oid ifAlias[] = {1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 18};
    std::map<std::uint32_t, TInterfaceInfo> found;
    std::map<std::uint32_t, std::string> descr;
    auto name = [&](std::uint32_t i, const netsnmp_variable_list& v) { found[i].Name = TextOf(v); };
    auto alias = [&](std::uint32_t i, const netsnmp_variable_list& v) {
        found[i].Descr = TextOf(v);
    };
    auto description = [&](std::uint32_t i, const netsnmp_variable_list& v) {
        descr[i] = TextOf(v);
    };
    auto speed = [&](std::uint32_t i, const netsnmp_variable_list& v) {
        if ((v.type == ASN_GAUGE || v.type == ASN_UNSIGNED || v.type == ASN_INTEGER) &&
            v.val.integer != nullptr)
            found[i].Speed = static_cast<std::uint32_t>(*v.val.integer);
    };
    if (!WalkColumn(session.get(), ifDescr, std::size(ifDescr), description, error) ||
        !WalkColumn(session.get(), ifName, std::size(ifName), name, error) ||
        !WalkColumn(session.get(), ifAlias, std::size(ifAlias), alias, error) ||
        !WalkColumn(session.get(), ifHighSpeed, std::size(ifHighSpeed), speed, error))
        return false;
    interfaces.clear();
    for (auto& [index, d] : descr) found[index];
    for (auto& [index, info] : found) {
        info.Index = index;
        // An empty alias says nothing: the description the agent gives stands in.
        if (info.Descr.empty()) info.Descr = descr[index];
        if (info.Name.empty()) info.Name = descr[index];
        interfaces.push_back(std::move(info));
    }
    return true;
}

TSnmpPoller::TSnmpPoller(const TEnrichmentSettings& settings, TSnapshot<TExporterTable>& table,
                         TProviderStats& stats, TLog log)
    : FInterval(settings.SnmpInterval),
      FTimeout(settings.SnmpTimeout),
      FUnknownAgain(settings.SnmpUnknownAgain),
      FTable(table),
      FStats(stats),
      FLog(std::move(log)) {
    for (const TExporterSettings& e : settings.Exporters) {
        TTarget target;
        target.Settings = e;
        FTargets.push_back(std::move(target));
    }
    FStats.SetState(FTargets.empty() ? TProviderState::psOff : TProviderState::psLoading);
    Publish();
    bool polled = false;
    for (const TTarget& t : FTargets) polled = polled || t.Settings.Snmp.Version != 0;
    if (!polled) {
        if (!FTargets.empty()) FStats.SetState(TProviderState::psReady);
        return;
    }
    FThread = std::thread([this] { Run(); });
}

TSnmpPoller::~TSnmpPoller() {
    {
        std::lock_guard lock(FMtx);
        FStop = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
}

void TSnmpPoller::Run() {
    pthread_setname_np(pthread_self(), "tm-snmp");
    std::unique_lock lock(FMtx);
    while (!FStop) {
        lock.unlock();
        const bool changed = PollDue(std::chrono::steady_clock::now());
        if (changed) Publish();
        lock.lock();
        FWake.wait_for(lock, std::chrono::milliseconds(100));
    }
}

bool TSnmpPoller::PollDue(std::chrono::steady_clock::time_point now) {
    bool changed = false;
    for (TTarget& t : FTargets) {
        if (t.Settings.Snmp.Version == 0) continue;
        {
            std::lock_guard lock(FMtx);
            if (FStop) return changed;
        }
        const bool unknown =
            t.Unknown->Raised.load(std::memory_order_relaxed) && now - t.Last >= FUnknownAgain;
        if (now < t.Due && !unknown) continue;
        t.Unknown->Raised.store(false, std::memory_order_relaxed);
        std::vector<TInterfaceInfo> interfaces;
        std::string error;
        t.Last = now;
        const std::string who = FormatAddress(t.Settings.Address);
        if (PollInterfaces(t.Settings.Address, t.Settings.Snmp, FTimeout, interfaces, error)) {
            if (!t.Answered && FLog)
                FLog(lsInfo, "SNMP: " + who + " answered with " +
                                 std::to_string(interfaces.size()) + " interfaces");
            t.Answered = true;
            t.Backoff = std::chrono::seconds(0);
            t.Due = std::chrono::steady_clock::now() + FInterval;
            t.Polled = std::move(interfaces);
            FStats.Refreshes.fetch_add(1, std::memory_order_relaxed);
            changed = true;
        } else {
            FStats.Failures.fetch_add(1, std::memory_order_relaxed);
            t.Backoff = std::min<std::chrono::seconds>(
                FInterval, t.Backoff.count() == 0 ? MinimumBackoff : 2 * t.Backoff);
            t.Due = std::chrono::steady_clock::now() + t.Backoff;
            if (FLog)
                FLog(lsWarning, "SNMP: " + who + ": " + error + "; asked again in " +
                                    std::to_string(t.Backoff.count()) + " s");
            if (t.Polled.empty()) FStats.SetState(TProviderState::psFailed);
        }
    }
    return changed;
}

void TSnmpPoller::Publish() {
    auto table = std::make_shared<TExporterTable>();
    std::uint64_t entries = 0;
    bool anyPolled = false;
    for (const TTarget& t : FTargets) {
        TExporterInfo info;
        info.Name = t.Settings.Name;
        // The static table speaks where it has a value; the polls fill in the rest.
        info.Interfaces = t.Polled;
        for (const TInterfaceInfo& fixed : t.Settings.Interfaces) {
            TInterfaceInfo merged = fixed;
            for (const TInterfaceInfo& polled : t.Polled) {
                if (polled.Index != fixed.Index) continue;
                if (merged.Name.empty()) merged.Name = polled.Name;
                if (merged.Descr.empty()) merged.Descr = polled.Descr;
                if (merged.Speed == 0) merged.Speed = polled.Speed;
            }
            info.Interfaces.push_back(std::move(merged));
        }
        SortInterfaces(info.Interfaces);
        if (t.Settings.Snmp.Version != 0) info.Unknown = t.Unknown;
        anyPolled = anyPolled || !t.Polled.empty();
        entries += info.Interfaces.size();
        table->Exporters[t.Settings.Address] = std::move(info);
    }
    FStats.Entries.store(entries, std::memory_order_relaxed);
    if (anyPolled) FStats.SetState(TProviderState::psReady);
    FTable.Publish(std::move(table));
}

}  // namespace tallowmere
