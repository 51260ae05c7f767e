// SPDX-License-Identifier: Apache-2.0
// Many files on several threads, with the results taken in input order.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace sn {

// Runs work(i) for every i in [0, count) on up to `jobs` threads (at least one), and calls
// done(i) on the calling thread in the order of i, each as soon as work(i) and every
// done(j) before it have finished. work must not throw. With one job or one item, all
// runs on the calling thread.
void runInOrder(size_t count, int jobs, const std::function<void(size_t)>& work,
                const std::function<void(size_t)>& done);

// Runs work(i) for every i in [0, count) on up to `jobs` worker threads (at least one),
// while the calling thread takes the finished items in groups: commit(group) with every
// item finished since the previous group (in increasing order), then done(i) in the order
// of i for each item whose group is committed, once every done(j) before it was called.
// The workers go on while a group is committed, so a slow commit (a flush to disk) makes
// the next group larger rather than the batch slower; but no more than `window` items
// (at least one) are ever started and not yet committed: a worker waits for a commit
// before it starts another (what a finished item holds until its commit, an open file,
// stays bounded). work must not throw; commit and done run on the calling thread only.
// When no thread can be started, the calling thread runs each item alone: work, commit,
// done.
void runInGroups(size_t count, int jobs, size_t window, const std::function<void(size_t)>& work,
                 const std::function<void(const std::vector<size_t>&)>& commit,
                 const std::function<void(size_t)>& done);

}  // namespace sn
