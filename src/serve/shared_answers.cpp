// SPDX-License-Identifier: GPL-3.0-or-later
#include "serve/shared_answers.h"

SharedAnswers::SharedAnswers(int max_age_ms, int wait_ms, std::size_t max_keys)
    : max_age_(max_age_ms), wait_(wait_ms), max_keys_(max_keys)
{
}

void SharedAnswers::make_room()
{
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (!it->second.making && (oldest == entries_.end() || it->second.last_asked < oldest->second.last_asked))
            oldest = it;
    }
    if (oldest != entries_.end())
        entries_.erase(oldest);
}

Answer SharedAnswers::get(const std::string& key, const std::function<Answer()>& make)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (entries_.count(key) == 0 && entries_.size() >= max_keys_)
        make_room();
    Entry* entry = &entries_[key];
    const Clock::time_point now = Clock::now();
    entry->last_asked = now;
    if (entry->made && now - entry->made_at < max_age_)
        return entry->answer;
    if (entry->making) {
        if (entry->made)
            return entry->answer;
        const bool came = made_.wait_for(lock, wait_, [&] {
            auto it = entries_.find(key);
            return it == entries_.end() || it->second.made;
        });
        auto it = entries_.find(key);
        if (!came || it == entries_.end())
            return error_answer(503, QStringLiteral("the record has not answered yet"));
        return it->second.answer;
    }
    entry->making = true;
    const Clock::time_point started = now;
    lock.unlock();
    Answer answer;
    try {
        answer = make();
    } catch (...) {
        answer = error_answer(500, QStringLiteral("the answer could not be made"));
    }
    lock.lock();
    // The entry may have been forgotten meanwhile only if it was not being
    // made; it was, so it is still there.
    Entry& done = entries_[key];
    done.making = false;
    done.made = true;
    done.answer = answer;
    // Its age counts from the question: rows written while it ran are not in it.
    done.made_at = started;
    made_.notify_all();
    return answer;
}
