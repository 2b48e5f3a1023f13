#pragma once

#include <QString>

namespace counsel {

// This terminal's id: the hardware address of its first network adapter as upper-case
// two-digit hexadecimal pairs joined by ":", or "" without one. Physical adapters come
// before virtual ones and each group is ordered by name, so the id stays the same from one
// start to the next.
QString GetClientId();

} // namespace counsel
