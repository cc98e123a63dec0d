/*
 * Builds the shared AppState on the first call and returns it.
 */
#include "core/AppState.h"

AppState& GetAppState()
{
    static AppState state;
    return state;
}
