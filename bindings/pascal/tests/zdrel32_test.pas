{ The Pascal unit against the built library, on the profile directory the
  test names in ZDREL_PROFILE_DIR: every function through the unit's own
  declarations and its friendly layer, a refused name, a cut buffer, nil
  optional outputs. Prints one line a failed check and exits 1 on any. }
program zdrel32_test;

{$IFDEF FPC}{$MODE DELPHI}{$H+}{$ENDIF}

uses
  SysUtils, zdrel32;

var
  Failures: Integer = 0;

procedure Check(Condition: Boolean; const What: string);
begin
  if not Condition then
  begin
    WriteLn('FAILED: ', What);
    Inc(Failures);
  end;
end;

procedure Enrolment;
begin
  Check(WEP(7) = 1, 'WEP returns 1');
  Check(RegisterProduct('Ledger'), 'Ledger enrols');
  Check(RegisterProduct('Planner'), 'Planner enrols');
  Check(not RegisterProduct('a=b'), 'a name with "=" is refused');
  Check(not RegisterProduct(''), 'an empty name is refused');
  Check(RegisterProduct('Gone') and UnRegisterProduct('Gone'), 'Gone enrols and withdraws');
  Check(not UnRegisterProduct('Gone'), 'a withdrawn product withdraws no more');
  Check(not SetSpecificString('Gone', 'City', 'Oslo'), 'a withdrawn product stores nothing');
end;

procedure Texts;
var
  Value, Writer: AnsiString;
  Timestamp: Cardinal;
  Buffer: array[0..7] of AnsiChar;
  I: Integer;
begin
  Check(SetSpecificString('Ledger', 'City', 'Lisbon'), 'Ledger stores a city');
  Check(GetSpecificString('Ledger', 'City', Value, Timestamp), 'the city reads back');
  Check((Value = 'Lisbon') and (Timestamp > 0), 'Lisbon with its time of writing');
  Check(not GetSpecificString('Ledger', 'Nothing', Value, Timestamp) and (Value = ''),
    'a missing key reads as nothing');
  Check(not SetSpecificString('Ledger', 'Bad', 'line' + #10 + 'break'), 'a line break is refused');
  Check(not SetSpecificString('Ledger', '[Key', 'v'), 'a key beginning with "[" is refused');

  { A buffer of 5 bytes takes 4 characters, and everything after them is zero. }
  FillChar(Buffer, SizeOf(Buffer), 'x');
  Check(UP_GetSpecificString('Ledger', 'City', @Buffer[0], 5, nil) = 1, 'a cut read with no timestamp');
  Check(StrPas(PAnsiChar(@Buffer[0])) = 'Lisb', 'the text is cut to the buffer');
  Check(Buffer[4] = #0, 'the buffer''s last byte is zero');
  for I := 5 to 7 do
    Check(Buffer[I] = 'x', 'nothing written past the buffer');
  Check(UP_GetSpecificString('Ledger', 'City', @Buffer[0], 0, nil) = 0, 'a length of 0 is refused');

  Check(SetSpecificString('Planner', 'City', 'Porto'), 'Planner stores a city');
  Check(GetNewestString('City', Value, Writer), 'the newest city is found');
  Check((Value = 'Porto') or (Value = 'Lisbon'), 'the newest city is one of the two');
  FillChar(Buffer, SizeOf(Buffer), 'x');
  Check(UP_GetNewestString('City', @Buffer[0], SizeOf(Buffer), nil, 0) = 1, 'newest without its product');
  Check(not GetNewestString('Unknown', Value, Writer) and (Writer = ''), 'no product has Unknown');
end;

procedure LongValue;
var
  Long, Value: AnsiString;
  Timestamp: Cardinal;
begin
  { 240 characters fill most of a 256-byte buffer; the layer reads them whole. }
  Long := StringOfChar('v', 240);
  Check(SetSpecificString('Ledger', 'Long', Long), 'a long value is stored');
  Check(GetSpecificString('Ledger', 'Long', Value, Timestamp) and (Value = Long), 'and reads back whole');
end;

procedure NumbersAndDates;
var
  Number: Double;
  Timestamp: Cardinal;
  Date: TZDrelDate;
  Writer: AnsiString;
begin
  Check(SetSpecificDouble('Ledger', 'Income', 1234.5), 'a number is stored');
  Check(GetSpecificDouble('Ledger', 'Income', Number, Timestamp) and (Number = 1234.5), '1234.5 reads back');
  Check(UP_GetSpecificDouble('Ledger', 'Income', Number, nil) = 1, 'a number without its timestamp');
  Check(GetNewestDouble('Income', Number, Writer) and (Writer = 'Ledger'), 'the newest number is Ledger''s');
  Check(not GetSpecificDouble('Ledger', 'Nothing', Number, Timestamp), 'a missing number');

  Check(SetSpecificDate('Planner', 'Holiday', 24, 12, 2026), 'a date is stored');
  Check(GetSpecificDate('Planner', 'Holiday', Date, Timestamp), 'the date reads back');
  Check((Date.First = 24) and (Date.Second = 12) and (Date.Third = 2026) and (Timestamp > 0), '24/12/2026');
  Check(not GetSpecificDate('Ledger', 'City', Date, Timestamp) and (Timestamp = 0),
    'a text that is no date reads as none');
  Check(GetNewestDate('Holiday', Date, Writer) and (Writer = 'Planner') and (Date.Third = 2026),
    'the newest date is Planner''s');
  Check(UP_GetNewestDate('Holiday', Date.First, Date.Second, Date.Third, nil, 0) = 1,
    'the newest date without its product');
end;

procedure Timestamps;
begin
  Check(TimestampIsNewer(2, 1), '2 is newer than 1');
  Check(not TimestampIsNewer(1, 1), '1 is not newer than 1');
  Check(TimestampIsNewer($FFFFFFFF, 0), 'timestamps are unsigned');
end;

begin
  if GetEnvironmentVariable('ZDREL_PROFILE_DIR') = '' then
  begin
    WriteLn('ZDREL_PROFILE_DIR must name a scratch directory');
    Halt(2);
  end;
  Enrolment;
  Texts;
  LongValue;
  NumbersAndDates;
  Timestamps;
  if Failures > 0 then
  begin
    WriteLn(Failures, ' checks failed');
    Halt(1);
  end;
  WriteLn('Pascal binding: all checks passed');
end.
