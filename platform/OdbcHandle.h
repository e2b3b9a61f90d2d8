// Owning wrapper of one ODBC handle (environment, connection or statement), freed with the
// handle's own type when the wrapper goes.
#pragma once

#include <sql.h>

namespace tallowmere {

class TOdbcHandle {
public:
    TOdbcHandle() = default;
    ~TOdbcHandle() { Reset(); }
    TOdbcHandle(TOdbcHandle&& other) noexcept;
    TOdbcHandle& operator=(TOdbcHandle&& other) noexcept;
    TOdbcHandle(const TOdbcHandle&) = delete;
    TOdbcHandle& operator=(const TOdbcHandle&) = delete;

    // A new handle of the type under parent (SQL_NULL_HANDLE for an environment); an empty
    // wrapper when the driver manager refuses it.
    static TOdbcHandle Allocate(SQLSMALLINT type, SQLHANDLE parent);

    SQLHANDLE Get() const { return FHandle; }
    SQLSMALLINT Type() const { return FType; }
    explicit operator bool() const { return FHandle != nullptr; }
    void Reset();

private:
    TOdbcHandle(SQLSMALLINT type, SQLHANDLE handle) : FType(type), FHandle(handle) {}

    SQLSMALLINT FType = 0;
    SQLHANDLE FHandle = nullptr;
};

}  // namespace tallowmere
