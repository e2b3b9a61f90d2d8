#include "platform/OdbcHandle.h"

#include <utility>

namespace tallowmere {

TOdbcHandle::TOdbcHandle(TOdbcHandle&& other) noexcept
    : FType(other.FType), FHandle(std::exchange(other.FHandle, nullptr)) {}

TOdbcHandle& TOdbcHandle::operator=(TOdbcHandle&& other) noexcept {
    if (this != &other) {
        Reset();
        FType = other.FType;
        FHandle = std::exchange(other.FHandle, nullptr);
    }
    return *this;
}

TOdbcHandle TOdbcHandle::Allocate(SQLSMALLINT type, SQLHANDLE parent) {
    SQLHANDLE handle = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(type, parent, &handle))) return {};
    return TOdbcHandle(type, handle);
}

void TOdbcHandle::Reset() {
    if (FHandle != SQL_NULL_HANDLE) SQLFreeHandle(FType, std::exchange(FHandle, nullptr));
}

}  // namespace tallowmere
