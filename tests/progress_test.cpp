// The progress rule: percentages from 0 to exactly 100, never decreasing.
#include <gtest/gtest.h>

#include <vector>

#include "core/progress.h"
#include "test_util.h"

using velk_test::ProgressRecorder;

namespace {
// Drives velk::Progress through whole runs and checks the percentages that reach the status
// callback. Report starts a run, takes the given steps and returns the recorder's static list,
// which the tests compare with exact sequences or with the rule of 0 first, 100 last and no
// decrease. The last test checks an answer of 0 from the callback and a run with none installed.
std::vector<int> Report(int steps) {
    ProgressRecorder recorder;
    velk::Progress progress(steps);
    EXPECT_EQ(progress.Start(), 1);
    for (int i = 0; i < steps; ++i) EXPECT_EQ(progress.Step(), 1);
    return ProgressRecorder::seen;
}
}  // namespace

TEST(Progress, SequencesForOneThreeAndTwoHundredSteps) {
    EXPECT_EQ(Report(1), (std::vector<int>{0, 100}));
    EXPECT_EQ(Report(3), (std::vector<int>{0, 33, 66, 100}));
    std::vector<int> expected{0};
    for (int p = 1; p <= 100; ++p) expected.push_back(p);  // one report every second step
    EXPECT_EQ(Report(200), expected);
}

TEST(Progress, EveryCountEndsAtExactlyOneHundredWithoutGoingBack) {
    for (int steps : {2, 7, 99, 100, 101, 333, 1000}) {
        std::vector<int> seen = Report(steps);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), 0);
        EXPECT_EQ(seen.back(), 100) << steps;
        for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]);
    }
}

TEST(Progress, AnAnswerOtherThanOneIsPassedBackAndNoCallbackMeansSilence) {
    {
        // Start's report is still answered 1; the first step's report gets 0, and Step must hand
        // that back.
        ProgressRecorder recorder(/*stopAt=*/1, /*answer=*/0);
        velk::Progress progress(4);
        EXPECT_EQ(progress.Start(), 1);
        EXPECT_EQ(progress.Step(), 0);
    }
    StatusCallback previous = VELK_SetStatusCallBack(nullptr);
    velk::Progress silent(5);
    EXPECT_EQ(silent.Start(), 1);
    EXPECT_EQ(silent.Step(), 1);
    VELK_SetStatusCallBack(previous);
}
