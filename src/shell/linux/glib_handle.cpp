#include "shell/linux/glib_handle.hpp"

#include <mutex>
#include <vector>

namespace orvix_lib::shell::linux_gtk {

namespace {

using Work = std::move_only_function<void()>;

// Work for the main thread waits in one queue that a single source of the default main context
// drains. Posting wakes the main loop once; nothing is allocated or registered per item, and
// work posted while the loop is busy is run in the same turn. The work is answers the page is
// waiting for, so the source goes ahead of the loop's ordinary sources: the turn that a post
// wakes looks at no others.
struct MainQueue {
    std::mutex mutex;
    std::vector<Work> waiting;
    GSource* source = nullptr;
};

MainQueue& main_queue();

gboolean run_waiting(GSource* source, GSourceFunc, gpointer) {
    // Cleared before taking the work: anything posted from here on arms the source again.
    g_source_set_ready_time(source, -1);
    std::vector<Work> batch;
    {
        auto& queue = main_queue();
        std::lock_guard lock(queue.mutex);
        batch.swap(queue.waiting);
    }
    for (auto& work : batch) work();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs kQueueFuncs{nullptr, nullptr, run_waiting, nullptr, nullptr, nullptr};

MainQueue& main_queue() {
    // Lives as long as the process, like the main loop it feeds.
    static MainQueue* const queue = [] {
        auto* made = new MainQueue;
        made->source = g_source_new(&kQueueFuncs, sizeof(GSource));
        g_source_set_priority(made->source, G_PRIORITY_HIGH);
        g_source_set_static_name(made->source, "orvix main-thread queue");
        g_source_attach(made->source, nullptr);
        return made;
    }();
    return *queue;
}

}  // namespace

void on_main_thread(Work work) {
    auto& queue = main_queue();
    bool was_empty = false;
    {
        std::lock_guard lock(queue.mutex);
        was_empty = queue.waiting.empty();
        queue.waiting.push_back(std::move(work));
    }
    // A ready time in the past makes the source due now and wakes the main loop.
    if (was_empty) g_source_set_ready_time(queue.source, 0);
}

}  // namespace orvix_lib::shell::linux_gtk
