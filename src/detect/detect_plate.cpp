// "automatische Auswahl": the four stages in order, the selection around the plate,
// the repaint and the message for the outcome.
#include "canvas/canvas.h"
#include "core/app_state.h"
#include "core/rounding.h"
#include "core/zero_array.h"
#include "detect/detect.h"
#include "platform/platform.h"

namespace {

// The strongest window sits on the rim's outline; 1.5 % less keeps the cut-out just inside it.
constexpr double RadiusShrink = 0.985;

// The selection: the square around the circle, each edge clamped to the photo on its own.
void PlaceSelection(int32_t centreRow, int32_t centreColumn, int32_t radius) {
    const CanvasRect& photo = appState.PhotoRect;
    CanvasRect& s = appState.SelectionRect;
    s.left = photo.left + centreColumn - radius;
    s.right = photo.left + centreColumn + radius;
    s.top = photo.top + centreRow - radius;
    s.bottom = photo.top + centreRow + radius;
    if (s.left < photo.left) s.left = photo.left;
    if (s.right > photo.right) s.right = photo.right;
    if (s.top < photo.top) s.top = photo.top;
    if (s.bottom > photo.bottom) s.bottom = photo.bottom;
}

}  // namespace

DetectionResult RunDetection() {
    DetectionResult result;
    const int32_t w = WorkPhoto.width, h = WorkPhoto.height;
    appState.photoWidth = w;
    appState.photoHeight = h;
    if (WorkPhoto.Empty() || WorkPhoto.format != PixelFormat::Rgb24) return result;

    const size_t cells = (static_cast<size_t>(w) + 1) * (static_cast<size_t>(h) + 1);
    ZeroArray<uint8_t> toneGrid;
    if (!toneGrid.Reset(cells) || !appState.EdgeGrid.Reset(cells) || !appState.VoteGrid.Reset(cells)) return result;
    const ToneView tone{toneGrid.Data(), w, h};
    const EdgeView edge{appState.EdgeGrid.Data(), w, h};
    const VoteView vote{appState.VoteGrid.Data(), w, h};

    ClassifyTones(WorkPhoto, tone);
    MarkToneBoundaries(tone, edge);
    toneGrid.Release();
    ClearBorder(edge);
    ThinOnce(edge);
    FilterBlocks(edge);
    FilterShortCurves(edge);
    LabelCurves(edge);
    // A photo that would take too long to vote on fails like one without a plate.
    if (VoteChords(edge, vote) < 0) return result;
    const PlateCentre centre = FindCentre(vote);
    result.centreRow = centre.row;
    result.centreColumn = centre.column;
    if (centre.row == 0 || centre.column == 0) {
        result.status = DetectionStatus::NoCentre;
        return result;
    }
    if (!FindBestRadius(edge, centre, result.bestRadius)) return result;
    result.radius = RoundHalfAwayFromZero(result.bestRadius * RadiusShrink);
    if (result.radius > 0 && centre.column > 0 && centre.row > 0) {
        PlaceSelection(centre.row, centre.column, result.radius);
        result.status = DetectionStatus::Found;
    }
    return result;
}

void DetectPlate() {
    const DetectionResult result = RunDetection();
    // The new selection is on the screen before the message asks the user to look at it.
    RedrawCanvas();
    if (result.status == DetectionStatus::Found) ShowMessage("Kelvara", "Automatische Auswahl ausgeführt!");
    if (result.status == DetectionStatus::Failed)
        ShowMessage("Kelvara", "Die automatische Auswahl war leider nicht erfolgreich!");
}
