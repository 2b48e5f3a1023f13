#include "wayorders.h"

#include <algorithm>

namespace counsel::bench {

std::vector<std::vector<size_t>> wayOrders(size_t ways, int atLeast)
{
    if (ways == 0)
        return {};
    // A turn of the ways starting at j puts j first and the one before it last; its reverse puts
    // those two the other way round. Turns two apart, each with its reverse, reach every way.
    const size_t needed = 2 * ((ways + 1) / 2);
    const size_t rounds = std::max(needed, size_t(std::max(atLeast, 0)));
    std::vector<std::vector<size_t>> orders;
    for (size_t r = 0; r < rounds; ++r) {
        const size_t start = (2 * (r / 2)) % ways;
        std::vector<size_t> order;
        for (size_t k = 0; k < ways; ++k)
            order.push_back((start + k) % ways);
        if (r % 2 == 1)
            std::reverse(order.begin(), order.end());
        orders.push_back(std::move(order));
    }
    return orders;
}

} // namespace counsel::bench
