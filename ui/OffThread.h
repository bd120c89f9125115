// COffThread: work that may wait on a file share, a socket or another program, done on a thread of
// its own while the window goes on answering; its result is handed to the window's thread through a
// posted message. The window owns one per kind of job.
//
// The thread holds the job's result box, never the window: a window closed (or a job given up)
// meanwhile leaves the thread writing into a box nobody looks at, freed when the thread ends. Each
// start numbers its job; Take gives only the last job's result, so an answer overtaken by a newer
// question is dropped. Portable (the post is the caller's), so it is tested natively.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

template <class T>
class COffThread
{
public:
    // Runs `work` on a detached thread; when it has returned, `post` is called on that thread with
    // the job's number (a window posts its message with it). Any earlier job's result is given up.
    void Start(std::function<T()> work, std::function<void(uint32_t)> post)
    {
        auto pBox = std::make_shared<Box>();
        m_pBox = pBox;
        const uint32_t job = ++m_nJob;
        auto run = [pBox, job, work = std::move(work), post = std::move(post)] {
            T result = work();
            {
                std::lock_guard<std::mutex> lock(pBox->m_lock);
                pBox->m_result = std::move(result);
            }
            post(job);
        };
        try
        {
            std::thread(run).detach();
        }
        catch (const std::system_error&)
        {
            run(); // no thread to be had: the work is done here, the answer comes all the same
        }
    }

    // The result of job `job` once it has ended, if that is the last one started and was neither
    // taken nor given up; each result is taken once.
    std::optional<T> Take(uint64_t job)
    {
        if (!m_pBox || job != m_nJob)
            return std::nullopt;
        std::optional<T> result;
        {
            std::lock_guard<std::mutex> lock(m_pBox->m_lock);
            result = std::move(m_pBox->m_result);
            m_pBox->m_result.reset();
        }
        if (result)
            m_pBox.reset();
        return result;
    }

    // The last job's result is no longer wanted.
    void GiveUp() { m_pBox.reset(); }

    // A job was started and its result not yet taken nor given up.
    bool Pending() const { return m_pBox != nullptr; }

private:
    struct Box
    {
        std::mutex m_lock;
        std::optional<T> m_result;
    };
    std::shared_ptr<Box> m_pBox; // the last job's (window's thread only)
    uint32_t m_nJob = 0;
};
