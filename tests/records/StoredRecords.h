// The records of a folder as the record tests read them back.
#pragma once

#include "platform/TextFormat.h"
#include "records/RecordStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline std::vector<StoredRecord> Load(const std::string& folder)
{
    std::vector<StoredRecord> records;
    std::wstring error;
    EXPECT_TRUE(LoadRecords(folder, records, error)) << ToUtf8(error);
    return records;
}
