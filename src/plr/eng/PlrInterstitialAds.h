#pragma once
// Interstitial ads: the full-window ad shown between games.
//
// This build shows no ads yet: a click finds no ad and only logs. The ads'
// window, their pages and statistics come with the ads themselves.

// A click on the ad shown, or on its close button. GUI thread.
void plrAdsOnAdClicked(bool close);
