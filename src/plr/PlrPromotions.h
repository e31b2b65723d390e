#pragma once
// Boot promotions: the promotion the boot screen shows and its click action.
//
// This build has no promotions yet (the boot-time data does not fetch them):
// the boot screen's button finds no promotion and does nothing but log. The
// promotions' list, their click actions (plr/PlrAction.h) and their
// statistics come with the promotions themselves.

// The boot screen's promotion button was clicked. Any thread.
void plrPromotionsOnButtonClicked();
