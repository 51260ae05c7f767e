// Many files on several threads, with the results taken in input order.
#pragma once

#include <cstddef>
#include <functional>

namespace sn {

// Runs work(i) for every i in [0, count) on up to `jobs` threads (at least one), and calls
// done(i) on the calling thread in the order of i, each as soon as work(i) and every
// done(j) before it have finished. work must not throw. With one job or one item, all
// runs on the calling thread.
void runInOrder(size_t count, int jobs, const std::function<void(size_t)>& work,
                const std::function<void(size_t)>& done);

}  // namespace sn
