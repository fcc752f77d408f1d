// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "serve/answer.h"

// Answers of the record shared by every client that asks the same question
// within `max_age_ms`: fifty pages polling each second cost the record one
// question per period, not fifty. When an answer is older, the first client
// to ask makes it again while the others are given the one before (or,
// when there is none yet, wait for it within `wait_ms`); one question at a
// time per key goes to the record. A failure (503) is shared the same way,
// so a record that is down is not asked by every client either.
class SharedAnswers {
public:
    SharedAnswers(int max_age_ms, int wait_ms, std::size_t max_keys = 32);

    // The answer to the question `key`, made by `make` when due.
    Answer get(const std::string& key, const std::function<Answer()>& make);

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        bool made = false;
        Answer answer;
        Clock::time_point made_at;
        bool making = false;
        Clock::time_point last_asked;
    };
    // Makes room for a new key by forgetting the one asked longest ago.
    void make_room();

    const std::chrono::milliseconds max_age_;
    const std::chrono::milliseconds wait_;
    const std::size_t max_keys_;
    std::mutex mutex_;
    std::condition_variable made_;
    std::map<std::string, Entry> entries_;
};
