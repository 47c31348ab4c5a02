// A test fixture around a compositor that one test suite's tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace test
{

// A compositor shared by one test suite's tests, started by the suite's SetUpTestSuite.
// Where it cannot start the tests are skipped, with the reason, except under scripts/test,
// which demands every one of them.
template <typename Session> class InSession : public ::testing::Test
{
protected:
    static void TearDownTestSuite()
    {
        delete session;
        session = nullptr;
    }
    void SetUp() override
    {
        if (session == nullptr && std::getenv("AREAFRAME_REQUIRE_XORG") != nullptr)
            FAIL() << why;
        if (session == nullptr)
            GTEST_SKIP() << "cannot run here: " << why;
    }

    inline static Session *session = nullptr;
    inline static std::string why;
};

} // namespace test
