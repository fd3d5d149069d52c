#include "platform/file_system.h"

#include <utility>

namespace velk::files {

namespace {
HeldFault& heldFault()
{
    static HeldFault fault;
    return fault;
}
} // namespace

void setHeldFault(HeldFault fault)
{
    heldFault() = std::move(fault);
}

int heldFaultFor(const QString& path)
{
    return heldFault() ? heldFault()(path) : 0;
}

} // namespace velk::files
