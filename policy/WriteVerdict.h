// How a job that sent a write ended, in the service record's words: the outcome's name and the
// policy's own verdict sentence (what a record keeps when its front-end hands no words of its own).
#pragma once

#include "policy/WritePolicy.h"

#include <string>

// The outcome's name in the record ("written", "check_differs", ...).
std::string RecordOutcomeName(WriteOutcome outcome);
// What a job that sent a write ended as, in one sentence (WriteSettings::m_verdict's default).
std::wstring WriteVerdictText(const WriteResult& r);
