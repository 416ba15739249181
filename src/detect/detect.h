// The automatic selection: find the round plate in WorkPhoto and put the selection around it.
//
// Four stages, each a function over plain grids (detect_grid.h):
//   1. outline extraction  — tones, tone boundaries, one thinning pass, block filter;
//   2. curve tracing       — drop curves shorter than MinCurveLength, label the rest;
//   3. bisector voting     — chords of ChordSpan cells vote along their perpendicular
//                            bisectors; the centre is the centroid of the top votes;
//   4. radius estimate     — outline cells at exact integer distances from the centre.
// Every step is fixed to the bit (scan orders, single-precision steps, rounding), so
// the same photo always gives the same selection.
#pragma once

#include <cstdint>

#include "core/image.h"
#include "detect/detect_grid.h"

// ---- stage constants -------------------------------------------------------
constexpr uint8_t BrightTone = 8;          // a bright pixel with little colour
constexpr int32_t MaxPlateSaturation = 39; // saturation 0..255, truncated
constexpr int32_t MinPlateBrightness = 136;
constexpr int32_t BlockSide = 15;          // the block filter's blocks
constexpr int32_t MaxBlockMarks = 65;      // more marks than this in a block is texture, not outline
constexpr int32_t MinCurveLength = 250;    // shorter outline curves are dropped
constexpr uint8_t FirstLabel = 10;         // labels 10..255: room for 246 curves
constexpr int32_t ChordSpan = 20;          // chord ends lie on the square ring at this distance
constexpr int32_t VoteStartSteps = 250;    // bisector votes start this far from the chord's midpoint
constexpr int16_t MaxVotes = 32767;        // a full VoteGrid cell stays full

// ---- stage 1: outline extraction -------------------------------------------
// ToneGrid[y][x] = BrightTone for bright, nearly colourless pixels, else 0.
void ClassifyTones(const Image& photo, ToneView tone);
// EdgeGrid[y][x] = 1 where the 3 x 3 tone window around an interior cell is not uniform.
void MarkToneBoundaries(ToneView tone, EdgeView edge);
// Zeroes the outermost rows and columns.
void ClearBorder(EdgeView edge);
// One in-place thinning pass in row-major order.
void ThinOnce(EdgeView edge);
// Clears dense 15 x 15 blocks and the strips at the bottom and right that no full block covers.
void FilterBlocks(EdgeView edge);

// ---- stage 2: curve tracing --------------------------------------------------
// Curves (4-connected cells holding 1) shorter than MinCurveLength become 0, the rest 2.
// The border must be 0.
void FilterShortCurves(EdgeView edge);
// Gives each curve of 2s a label FirstLabel, FirstLabel + 1, ... in row-major order of its
// first cell; curves beyond label 255 are cleared. Returns the number of curves labelled.
int32_t LabelCurves(EdgeView edge);

// ---- stage 3: bisector voting ----------------------------------------------
// Adds the votes of the perpendicular bisector of the chord (row1, col1)-(row2, col2),
// weight times (saturating at MaxVotes).
void VoteBisector(VoteView vote, int32_t row1, int32_t col1, int32_t row2, int32_t col2, int16_t weight = 1);
// The most grid cells the bisector walks of one photo may step over, about two seconds
// of voting. Plate photos shown at 1920 x 1080 step over at most a quarter of it, at
// 3840 x 2160 three quarters; a finely striped mat (one long outline folded back and
// forth) would take millions of walks and minutes. Counted in cells, not walks, because
// a walk's cost grows with the photo's width or height.
constexpr int64_t VoteStepBudget = 400'000'000;
// The cells all bisector walks would step over, counted without walking; the count stops
// as soon as it passes limit.
int64_t VotingSteps(EdgeView edge, int64_t limit);
// Every pair of same-label cells ChordSpan apart votes. Returns the number of bisector
// walks made, or -1 without voting at all when they would step over more than stepBudget cells.
int64_t VoteChords(EdgeView edge, VoteView vote, int64_t stepBudget = VoteStepBudget);

struct PlateCentre {
    int16_t row = 0;
    int16_t column = 0;  // (0, 0): no cell qualified
};
// Centroid of the cells with at least 97 % of the top vote, columns 20 and beyond.
PlateCentre FindCentre(VoteView vote);

// ---- stage 4: radius --------------------------------------------------------
// The first radius whose five-radius window holds the most outline cells at exact
// squared distances; 0 when none does. False when the working arrays cannot be had.
bool FindBestRadius(EdgeView edge, PlateCentre centre, int32_t& bestRadius);

// ---- the command ------------------------------------------------------------
enum class DetectionStatus { Found, Failed, NoCentre };

struct DetectionResult {
    DetectionStatus status = DetectionStatus::Failed;
    int32_t centreRow = 0, centreColumn = 0;
    int32_t bestRadius = 0, radius = 0;
};

// Runs all four stages on WorkPhoto and, when a plate is found, moves SelectionRect onto it.
// Shows nothing.
DetectionResult RunDetection();

// "automatische Auswahl": RunDetection, RedrawCanvas, then the message for its outcome.
void DetectPlate();
