{ The Pascal unit against the built library, on the profile directory the
  test names in ZDREL_PROFILE_DIR: every function through the unit's own
  declarations and its friendly layer, a refused name, a cut buffer, nil
  optional outputs, what cannot be carried and what another product wrote.
  Prints one line a failed check and exits 1 on any. }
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
  First, Second, Third: LongInt;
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
  Check((UP_GetNewestDate('Holiday', First, Second, Third, nil, 0) = 1) and (First = 24),
    'the newest date without its product');
end;

function ProfilePath: string;
begin
  Result := IncludeTrailingPathDelimiter(GetEnvironmentVariable('ZDREL_PROFILE_DIR')) + 'zandurel.ini';
end;

function ProfileBytes: AnsiString;
var
  F: File;
begin
  AssignFile(F, ProfilePath);
  Reset(F, 1);
  SetLength(Result, FileSize(F));
  if Length(Result) > 0 then
    BlockRead(F, Result[1], Length(Result));
  CloseFile(F);
end;

const
  { A product name and a value as another product may have written them: the
    five bytes Windows-1252 leaves undefined. A plain value reads as it stands. }
  NameWrittenElsewhere = 'Caf'#$E9#$81#$8D#$8F#$90#$9D;
  ValueWrittenElsewhere = 'Rua'#$81#$9D#$FF;

procedure WriteProfileOfAnotherProduct;
var
  F: File;
  Text: AnsiString;
begin
  Text := '[Products]'#13#10 + NameWrittenElsewhere + '=1'#13#10 + '[' + NameWrittenElsewhere + ']'#13#10 +
    'Street=' + ValueWrittenElsewhere + #13#10;
  AssignFile(F, ProfilePath);
  Rewrite(F, 1);
  BlockWrite(F, Text[1], Length(Text));
  CloseFile(F);
end;

const
  { What the library cannot be handed as it is: a zero byte would end the C
    string there ('Led'#0'ger' names Led, which is enrolled and has a City),
    a number outside Cardinal would wrap. }
  RefusedCases: array[0..11] of string = (
    'a product name with a zero byte enrols',
    'a product name with a zero byte withdraws',
    'a product name with a zero byte stores',
    'a key with a zero byte stores',
    'a value with a zero byte stores',
    'a key with a zero byte stores a number',
    'a product name with a zero byte stores a date',
    'a product name with a zero byte reads',
    'a key with a zero byte reads the newest',
    'a date component of -1 is stored',
    'a date component of 2^32 + 5 is stored',
    'a timestamp of -1 is compared');

function RefusedCall(Index: Integer): Boolean;
var
  Minus, Above: Int64;
  Value, Writer: AnsiString;
  Timestamp: Cardinal;
begin
  Minus := -1;
  Above := Int64(1) shl 32 + 5;
  case Index of
    0: Result := RegisterProduct('Led'#0'ger');
    1: Result := UnRegisterProduct('Led'#0'ger');
    2: Result := SetSpecificString('Led'#0'ger', 'City', 'Bergen');
    3: Result := SetSpecificString('Ledger', 'City'#0'Old', 'Bergen');
    4: Result := SetSpecificString('Ledger', 'City', 'Oslo'#0'Bergen');
    5: Result := SetSpecificDouble('Ledger', 'City'#0'Old', 1.5);
    6: Result := SetSpecificDate('Led'#0'ger', 'City', 1, 2, 3);
    7: Result := GetSpecificString('Led'#0'ger', 'City', Value, Timestamp);
    8: Result := GetNewestString('City'#0'Old', Value, Writer);
    9: Result := SetSpecificDate('Ledger', 'Holiday', Minus, 2, 3);
    10: Result := SetSpecificDate('Ledger', 'Holiday', 1, Above, 3);
  else
    Result := TimestampIsNewer(Minus, 0);
  end;
end;

{ Each is refused before the library is called, the profile byte for byte as
  it was. }
procedure Refused;
var
  I: Integer;
  Before: AnsiString;
begin
  Check(SetSpecificString('Ledger', 'City', 'Lisbon'), 'Ledger stores a city');
  for I := Low(RefusedCases) to High(RefusedCases) do
  begin
    Check(RegisterProduct('Led') and SetSpecificString('Led', 'City', 'Oslo'), 'Led is enrolled and stores a city');
    Before := ProfileBytes;
    Check(not RefusedCall(I) and (ProfileBytes = Before), 'refused: ' + RefusedCases[I]);
  end;
end;

{ What comes back whole: a name another product wrote (and it names the
  product again), date components above 2^31, a product name over 1 MiB. }
procedure ReadBackWhole;
var
  Value, Writer, Name: AnsiString;
  Timestamp: Cardinal;
  Date: TZDrelDate;
begin
  Check(GetNewestString('Street', Value, Writer) and (Value = ValueWrittenElsewhere) and
    (Writer = NameWrittenElsewhere), 'the bytes another product wrote read back');
  Check(SetSpecificString(Writer, 'Street', Value + '!') and GetSpecificString(Writer, 'Street', Value, Timestamp) and
    (Value = ValueWrittenElsewhere + '!'), 'the name read back names the product again');

  Check(SetSpecificDate('Planner', 'Big', 3000000000, 4294967295, 0), 'a date above 2^31 is stored');
  Check(GetSpecificDate('Planner', 'Big', Date, Timestamp) and
    (Format('%d/%d/%d', [Int64(Date.First), Int64(Date.Second), Int64(Date.Third)]) = '3000000000/4294967295/0'),
    'date components read back unsigned');
  Check(GetNewestDate('Big', Date, Writer) and
    (Format('%d/%d/%d', [Int64(Date.First), Int64(Date.Second), Int64(Date.Third)]) = '3000000000/4294967295/0'),
    'the newest date reads back unsigned');

  Name := StringOfChar('p', 1 shl 20 + 1);
  Check(RegisterProduct(Name) and SetSpecificString(Name, 'Alone', 'here') and GetNewestString('Alone', Value, Writer)
    and (Value = 'here') and (Writer = Name), 'a product name over 1 MiB reads back whole');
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
  WriteProfileOfAnotherProduct;
  Enrolment;
  Texts;
  LongValue;
  NumbersAndDates;
  Timestamps;
  Refused;
  ReadBackWhole;
  if Failures > 0 then
  begin
    WriteLn(Failures, ' checks failed');
    Halt(1);
  end;
  WriteLn('Pascal binding: all checks passed');
end.
