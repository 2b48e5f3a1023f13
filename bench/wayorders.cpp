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

std::vector<std::vector<WayStep>> twoStepOrders(size_t ways, int atLeast)
{
    std::vector<std::vector<WayStep>> rounds;
    const std::vector<std::vector<size_t>> orders = wayOrders(ways, atLeast);
    for (size_t r = 0; r < orders.size(); ++r) {
        std::vector<WayStep> steps;
        for (const size_t way : orders[r]) {
            const bool secondFirst = r % 2 == 1;
            steps.push_back({way, secondFirst});
            steps.push_back({way, !secondFirst});
        }
        rounds.push_back(std::move(steps));
    }
    return rounds;
}

} // namespace counsel::bench
