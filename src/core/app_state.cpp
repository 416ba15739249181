/*
 * Defines the shared state and photo; ResetAppState restores all three defaults.
 */
#include "core/app_state.h"

AppState appState;
Image WorkPhoto;
PhotoFileIdentity WorkPhotoFile;

void ResetAppState() {
    appState = AppState{};
    WorkPhoto = Image{};
    WorkPhotoFile = PhotoFileIdentity{};
}
