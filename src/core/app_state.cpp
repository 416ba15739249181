#include "core/app_state.h"

AppState appState;
Image WorkPhoto;

void ResetAppState() {
    appState = AppState{};
    WorkPhoto = Image{};
}
