#include "SelfTest.h"

#include <gtest/gtest.h>
