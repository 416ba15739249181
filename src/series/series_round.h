// The correction round: a series of photos shown one after another, each with the
// plate finder's selection, corrected with the mouse and saved with Ctrl+S to its
// planned names without the dialog.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "export/export.h"
#include "find/find_command.h"
#include "series/series_list.h"

// How the round cuts its photos: the sizes of the two files and how a tilted plate's
// selection is made (kelvara --sizes, --tilt, as the batch tool's options).
struct SeriesSettings {
    CutoutSizes sizes;
    TiltedPlate tilt = TiltedPlate::Squeeze;
};

// Makes photos the series of this session (none: no series). Nothing is shown yet.
void SetSeries(std::vector<SeriesPhoto> photos, const SeriesSettings& settings = {});
// Ends the series and forgets what it kept.
void ClearSeries();
bool SeriesActive();

// The photo at index (0-based) on show, loaded as "Bild laden" loads it, with the
// selection it had when it was left or else the plate finder's; the title says where
// in the series it stands and whether a plate was found. A photo that cannot be
// loaded is named in the load's message box and leaves the canvas empty.
void ShowSeriesPhoto(int32_t index);
// Page Down and Page Up: the next or previous photo (nothing before the first or past the last).
void NextSeriesPhoto();
void PreviousSeriesPhoto();
// Ctrl+S: the photo on show saved to its planned names; once saved, the next photo, or
// after the last a message that the series is done.
void SaveSeriesPhoto();
// Entf: the photo at the current position is rejected ("kein Teller — verworfen"): its
// planned files that are cut-outs (or that this session wrote) are removed, the photo is
// added to the record beside its report (see reject_record.h), and the round moves on,
// or ends after the last photo.
void RejectSeriesPhoto();
// Ctrl+Z after a reject: its files are put back, the record forgets it, and the photo is
// on show again. False when there is no reject to undo (the last action was something else).
bool UndoLastReject();
// Keeps what the session keeps of the series photo on show (its selection and undo
// history), before a load from the menu or a drop may replace it.
void KeepSeriesPhoto();
// The series photo on show was replaced by another (a load from the menu or a drop),
// after KeepSeriesPhoto: Ctrl+S is the dialog's again until the series moves on.
void LeaveSeriesPhoto();
// How many photos of the series have a selection changed since the plate finder set
// it or since it was last saved (the photo on show included); 0 without a series.
int32_t UnsavedSeriesPhotos();
// True while the photo on show is the series photo at the current position.
bool SeriesPhotoOnShow();
// The current position (0-based), -1 before the first photo is shown.
int32_t SeriesPosition();
