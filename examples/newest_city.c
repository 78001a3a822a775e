/*
 * Two products share what they know: Alpha enrols and stores a city, Beta
 * enrols and asks for the newest city and who stored it.
 *
 * The profile lies where ZDREL_PROFILE_DIR says (else in ~/.config), so run
 * it on a scratch directory:  ZDREL_PROFILE_DIR=$(mktemp -d) ./newest_city
 */
#include <stdio.h>

#include <zdrel32.h>

int main(void) {
  char city[64];
  char writer[64];
  if (!UP_RegisterProduct("Alpha") || !UP_RegisterProduct("Beta")) return 1;
  if (!UP_SetSpecificString("Alpha", "City", "Lisbon")) return 1;
  if (!UP_GetNewestString("City", city, sizeof city, writer, sizeof writer)) return 1;
  printf("newest City: %s, stored by %s\n", city, writer);
  return 0;
}
