// SPDX-License-Identifier: Apache-2.0
#include "Batch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace sn {

// Runs many items on a pool of threads while the calling thread reports their results in input
// order. In both functions the workers draw indices from a shared counter and run work without
// holding the mutex, which guards only the finished marks. A condition variable then wakes the
// calling thread. In runInGroups a second one goes the other way and lets workers start again
// after a commit. The pool is joined before either function returns, as the workers refer to its
// local variables.
void runInOrder(size_t count, int jobs, const std::function<void(size_t)>& work,
                const std::function<void(size_t)>& done) {
    const size_t threads = std::min(count, static_cast<size_t>(std::max(jobs, 1)));
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i) {
            work(i);
            done(i);
        }
        return;
    }
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<char> ready(count, 0);
    auto worker = [&]() {
        // The atomic increment gives each index to one worker. A worker stops on drawing an index
        // of count or more, so next ends above count.
        for (size_t i = next++; i < count; i = next++) {
            work(i);
            // The flag is set under the mutex so that the wait below cannot miss it between its
            // test and its sleep. The lock also makes what work wrote visible to done.
            std::lock_guard lock(mutex);
            ready[i] = 1;
            finished.notify_all();
        }
    };
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t) {
        try {
            pool.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // fewer threads; the calling thread helps below if there are none
        }
    }
    if (pool.empty()) worker();
    for (size_t i = 0; i < count; ++i) {
        {
            std::unique_lock lock(mutex);
            finished.wait(lock, [&] { return ready[i] != 0; });
        }
        done(i);
    }
    for (std::thread& t : pool) t.join();
}

void runInGroups(size_t count, int jobs, size_t window, const std::function<void(size_t)>& work,
                 const std::function<void(const std::vector<size_t>&)>& commit,
                 const std::function<void(size_t)>& done) {
    if (count == 0) return;
    const size_t threads = std::min(count, static_cast<size_t>(std::max(jobs, 1)));
    window = std::max<size_t>(window, 1);
    std::mutex mutex;
    std::condition_variable finished;    // a worker finished an item
    std::condition_variable committing;  // a group was committed
    size_t started = 0;
    size_t committedCount = 0;
    std::vector<size_t> queue;  // finished, not yet taken
    auto worker = [&]() {
        for (;;) {
            size_t i = 0;
            {
                std::unique_lock lock(mutex);
                // With window 4, 6 started and 2 committed, the difference is 4 and the worker
                // waits; a commit of one more lets it go on. The first condition releases workers
                // when nothing is left to start.
                committing.wait(
                    lock, [&] { return started >= count || started - committedCount < window; });
                if (started >= count) return;
                i = started++;
            }
            work(i);
            std::lock_guard lock(mutex);
            queue.push_back(i);
            finished.notify_one();
        }
    };
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t) {
        try {
            pool.emplace_back(worker);
        } catch (const std::system_error&) {
            break;
        }
    }
    if (pool.empty()) {
        for (size_t i = 0; i < count; ++i) {
            work(i);
            commit({i});
            done(i);
        }
        return;
    }
    std::vector<char> committed(count, 0);
    size_t taken = 0;
    size_t reported = 0;
    std::vector<size_t> group;
    while (taken < count) {
        {
            std::unique_lock lock(mutex);
            finished.wait(lock, [&] { return !queue.empty(); });
            // Swapping under the lock empties the queue at once, so commit can run unlocked while
            // workers add to the next group.
            group.swap(queue);
            queue.clear();
        }
        // The queue holds items in the order they finished, not by index.
        std::sort(group.begin(), group.end());
        commit(group);
        taken += group.size();
        {
            std::lock_guard lock(mutex);
            committedCount = taken;
        }
        committing.notify_all();
        // If {0, 2} is committed first and {1} next, done(0) follows the first group, and done(1)
        // and done(2) follow the second.
        for (const size_t i : group) committed[i] = 1;
        while (reported < count && committed[reported] != 0) done(reported++);
    }
    for (std::thread& t : pool) t.join();
}

}  // namespace sn
