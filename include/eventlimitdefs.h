// The event sensitivity limits as the configuration store holds them, in
// one table for the dialog that edits them and for every check that reads
// them: key "XJQ\Advanced\Limits\<event>", one value per parameter (text,
// "%d" or "%f"), the 32-bit number "Enabled", and for ancillary events
// "EventType" and "Critical". The number in a parameter's label is its
// default.
#pragma once

#include <stdint.h>

namespace eventlimits {

constexpr const char* kKeyRoot = "XJQ\\Advanced\\Limits\\";

enum Kind : int32_t { KindInt = 0, KindFloat = 1, KindPercent = 2, KindEventType = 3, KindFlag = 4 };

struct ParamDef {
  const char* label; // "Lines (5)": value name and default
  int32_t kind;
  int32_t minimum, maximum;
};

struct EventDef {
  const char* key; // also the text shown
  ParamDef params[12];
  int count;
};

constexpr EventDef kStandardEvents[] = {
    {"VerticalLineRepetition", {{"Lines (5)", KindInt, 0, 1000}, {"FrameDur (1)", KindInt, 0, 100}}, 2},
    {"MissingLines", {{"Lines (10)", KindInt, 0, 1000}, {"FrameDur (1)", KindInt, 0, 100}}, 2},
    {"MissingEdges",
     {{"Top (2)", KindInt, 0, 1000},
      {"TopMax (20)", KindInt, 0, 1000},
      {"TopFrameDur (1)", KindInt, 0, 100},
      {"Bottom (2)", KindInt, 0, 1000},
      {"BottomMax (20)", KindInt, 0, 1000},
      {"BottomFrameDur (1)", KindInt, 0, 100},
      {"Left (2)", KindInt, 0, 1000},
      {"LeftMax (20)", KindInt, 0, 1000},
      {"LeftFrameDur (1)", KindInt, 0, 100},
      {"Right (2)", KindInt, 0, 1000},
      {"RightMax (20)", KindInt, 0, 1000},
      {"RightFrameDur (1)", KindInt, 0, 100}},
     12},
    {"BlackAndWhite", {{"ChromaMax (0.01)", KindFloat, 0, 2}, {"FrameDur (1)", KindInt, 0, 100}}, 2},
    {"StillFrames",
     {{"Limit (3)", KindInt, 0, 100},
      {"DiffMax (0.01)", KindFloat, 0, 2},
      {"PSNRCheckY (38.0)", KindFloat, 0, 144},
      {"FrameDur (2)", KindInt, 0, 100}},
     4},
    {"BroadcastIllegal", {{"BroadcastIllegal (0.01)", KindFloat, 0, 2}, {"FrameDur (1)", KindInt, 0, 100}}, 2},
    {"OverSaturation", {{"Max (0.99)", KindFloat, 0, 2}, {"FrameDur (1)", KindInt, 0, 100}}, 2},
    {"ContrastBlacks", {{"Min (0.2)", KindFloat, 0, 2}, {"FrameDur (1)", KindInt, 0, 100}}, 2},
    {"GamutOver", {{"Max (1.0)", KindFloat, 0, 2}, {"FrameDur (1)", KindInt, 0, 100}}, 2},
    {"GamutUnder", {{"Max (1.0)", KindFloat, 0, 2}, {"FrameDur (1)", KindInt, 0, 100}}, 2},
    {"Loudness", {{"LKFS (24.0)", KindFloat, 0, 32}}, 1},
    {"Silence", {{"Limit (900)", KindInt, 0, 65535}, {"FrameDur (3)", KindInt, 0, 100}}, 2},
    {"YComponent",
     {{"Max (235)", KindInt, 16, 235},
      {"MaxFrameDur (1)", KindInt, 0, 100},
      {"Min (16)", KindInt, 16, 235},
      {"MinFrameDur (1)", KindInt, 0, 100}},
     4},
    {"UComponent",
     {{"Max (240)", KindInt, 16, 240},
      {"MaxFrameDur (1)", KindInt, 0, 100},
      {"Min (16)", KindInt, 16, 240},
      {"MinFrameDur (1)", KindInt, 0, 100}},
     4},
    {"VComponent",
     {{"Max (240)", KindInt, 16, 240},
      {"MaxFrameDur (1)", KindInt, 0, 100},
      {"Min (16)", KindInt, 16, 240},
      {"MinFrameDur (1)", KindInt, 0, 100}},
     4},
    {"SingleColor",
     {{"BlackFrameYMax (20)", KindInt, 16, 235},
      {"BlackFrameDur (1)", KindInt, 0, 100},
      {"WhiteFrameYMin (180)", KindInt, 16, 235},
      {"WhiteFrameDur (1)", KindInt, 0, 100},
      {"SingleColorRange (15)", KindInt, 0, 15},
      {"SingleColorFrameDur (1)", KindInt, 0, 100}},
     6},
};

// The two parameters of every ancillary event (key "ANC" and the code as
// four upper-case hexadecimal digits).
constexpr ParamDef kAncillaryParams[] = {{"EventType", KindEventType, 0, 5}, {"Time (1000)", KindInt, 0, 10000}};

// Event types of an ancillary event, by code.
constexpr const char* kEventTypes[] = {"Missing", "Present", "Appeared", "Disappeared", "Changed", "Occurred"};

} // namespace eventlimits
