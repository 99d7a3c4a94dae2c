// Precompiled header of the window test programs: the test framework and the window classes.
#pragma once
#include "test_pch.h"
#include "ui/ui_pch.h"
