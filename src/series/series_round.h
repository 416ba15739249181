// The correction round: a series of photos shown one after another, each with the
// plate finder's selection, corrected with the mouse and saved with Ctrl+S to its
// planned names without the dialog.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "series/series_list.h"

// Makes photos the series of this session (none: no series). Nothing is shown yet.
void SetSeries(std::vector<SeriesPhoto> photos);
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
