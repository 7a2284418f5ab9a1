// Basic types shared by every unit: the base object class, dates and colours.
#pragma once
#include <cstdint>

// Base of the object classes: owned through pointers, destroyed virtually.
class TObject {
 public:
  virtual ~TObject() = default;
};

// Days since 1899-12-30, the time of day as the fraction.
using TDateTime = double;

// 0x00BBGGRR; values with the top bit set stand for the toolkit's system colours.
using TColor = uint32_t;
